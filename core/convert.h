#pragma once

// The entry points of a conversion, one file at a time: a batch of one.
// What a caller needs besides (the options, the outcome, where the result
// goes) comes with them.

#include <string>

#include "core/conversion_options.h"
#include "core/outcome.h"
#include "core/output_path.h"

namespace pagewash {

// Reads the file at `path` whole, strips its script blocks and writes the
// result to OutputPathFor(path, overwrite). The path's folder is opened
// once, component by component, and everything after works from it. Never
// reports; a file that cannot be read whole is skipped, and the output is
// replaced atomically so that a failure leaves it either as it was or
// holding the complete result.
void ConvertFile(const std::string& path, bool overwrite);

// ConvertFile, telling what happened.
ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options);

}  // namespace pagewash
