#pragma once

// Shell-style patterns for --include and --exclude.
//
// "*" stands for any run of bytes but "/", "**" for any run at all (and
// "**/" for any number of whole folders, none included), "?" for one byte
// but "/", "[abc]", "[a-z]" and "[!abc]" for one byte of (or not of) a set.
// "{a,b,c}" stands for any of its alternatives, which may hold patterns and
// braces of their own. A "[" without its "]", or a brace without its
// partner, is an error. ASCII letters match in either case; every other
// byte only itself, so names are never decoded.
//
// A pattern without "/" is matched against a name, at any depth; one with
// a "/" against the whole path below the walked folder, so that it is
// anchored there, as a leading "/" (dropped) makes any pattern.

#include <string>
#include <string_view>
#include <vector>

namespace pagewash::cli {

struct Glob {
  std::vector<std::string> alternatives;  // the pattern with its braces expanded
  bool by_path = false;                   // holds a "/": matched against a relative path
  // For each alternative that is a "*" and plain bytes ("*.html", the usual
  // kind), those bytes, which a name matches by ending in them; empty for
  // any other alternative.
  std::vector<std::string> suffixes;
};

// A pattern with its braces expanded. False, with `problem` in plain words,
// for a bracket or brace without its partner, nothing after a leading "/",
// or more alternatives than a pattern may stand for.
bool CompileGlob(std::string_view pattern, Glob& glob, std::string& problem);

// True when `text` (a name, or a relative path with "/" between its names)
// matches any alternative of `glob`.
bool GlobMatches(const Glob& glob, std::string_view text);

}  // namespace pagewash::cli
