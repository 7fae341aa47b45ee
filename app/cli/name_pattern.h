#pragma once

// Shell-style name patterns for --include.

#include <string_view>

namespace pagewash::cli {

// True when `name` matches `pattern`: "*" stands for any run of bytes, "?"
// for one byte, "[abc]", "[a-z]" and "[!abc]" for one byte of (or not of) a
// set; a "[" without its "]" is an ordinary byte. ASCII letters match in
// either case; every other byte only itself, so names are never decoded.
bool NameMatches(std::string_view pattern, std::string_view name);

}  // namespace pagewash::cli
