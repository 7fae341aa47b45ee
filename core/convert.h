#pragma once

#include <string>

#include "core/outcome.h"

namespace pagewash {

// Where the result of converting `path` goes: the path itself when
// `overwrite` is set, otherwise "~" + file name in the same folder.
std::string OutputPathFor(const std::string& path, bool overwrite);

struct ConversionOptions {
  bool overwrite = false;
  bool dry_run = false;  // read and strip, write nothing
  // With `overwrite`: a file with nothing to remove is left exactly as it
  // is (same inode, same times) instead of being rewritten with its bytes.
  bool keep_unchanged = false;
};

// Reads the file at `path` whole, strips its script blocks and writes the
// result to OutputPathFor(path, overwrite). Never reports; a file that cannot
// be read whole is skipped, and the output is replaced atomically so that a
// failure leaves it either as it was or holding the complete result.
void ConvertFile(const std::string& path, bool overwrite);

// ConvertFile, telling what happened.
ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options);

// A few plain words for a reason, as a command line prints them; empty for
// kNone, which is no reason.
const char* SkipReasonText(SkipReason reason);

}  // namespace pagewash
