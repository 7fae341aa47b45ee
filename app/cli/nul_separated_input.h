#pragma once

// The paths of `-0 -`: NUL-separated, as find -print0 writes them.

#include <string>

namespace pagewash::cli {

struct NulSeparatedReader {
  std::string pending;  // read, not yet handed out
  std::size_t start = 0;
  bool at_end = false;
  bool failed = false;
};

// The next non-empty path from standard input, as soon as its NUL has
// arrived (or the input has ended after it). False at the end; `failed`
// then tells whether reading stopped on an error.
bool NextPath(NulSeparatedReader& reader, std::string& path);

}  // namespace pagewash::cli
