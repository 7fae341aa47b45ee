#pragma once

// Lists of paths (--files-from), NUL-separated as find -print0 writes them,
// or one a line: from standard input or from a file. Read as they arrive,
// so that a long list streams through.

#include <cstdio>
#include <string>

namespace pagewash::cli {

struct PathListReader {
  std::FILE* file = nullptr;  // null: standard input
  char separator = '\0';      // or '\n': a name holding a newline then needs -0;
                              // on Windows a CR before the newline goes too
  std::string pending;  // read, not yet handed out
  std::size_t start = 0;
  bool at_end = false;
  bool failed = false;
};

// The next non-empty path, as soon as its separator has arrived (or the
// input has ended after it). False at the end; `failed` then tells whether
// reading stopped on an error.
bool NextPath(PathListReader& reader, std::string& path);

}  // namespace pagewash::cli
