#pragma once

// Where the filter's content comes from: standard input, or a file named
// by --stdout. One realisation per platform.

#include <cstddef>
#include <string>

#include "core/files/file_io.h"

namespace pagewash::cli {

struct FilterSource {
  file_io::File file;  // not open: standard input
};

// Opens `path` for reading, "-" being standard input (never closed here).
// False with `reason` in a few words when it cannot be opened. On POSIX
// `path` must be a regular file, reached as a conversion's input is.
bool OpenFilterSource(const std::string& path, FilterSource& source, std::string& reason);

// Reads up to `size` bytes, waiting for at least one: the count, 0 at the
// end, -1 with `reason` set when the source cannot be read.
long ReadFilterSource(FilterSource& source, char* into, std::size_t size, std::string& reason);

}  // namespace pagewash::cli
