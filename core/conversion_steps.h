#pragma once

// The first half of a conversion, internal to the core: the file read,
// stripped and its result written to a new file that is not yet in place.
// ConversionBatch puts it in place, alone or together with others.

#include <string>

#include "core/convert.h"
#include "core/file_io.h"

namespace pagewash::detail {

struct PreparedConversion {
  ConversionOutcome outcome;
  file_io::FileFacts input;           // what was read
  file_io::Replacement replacement;   // empty unless the result waits to be placed
};

// The file name of `path`: what follows its last separator.
std::string FileNameOf(const std::string& path);

// Reads `path` whole, strips it and, unless the outcome is a skip or a dry
// run, writes the result to a new file waiting to replace OutputPathFor(path).
void PrepareConversion(const std::string& path, ConversionOptions options,
                       PreparedConversion& prepared);

}  // namespace pagewash::detail
