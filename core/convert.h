#pragma once

#include <string>

#include "core/outcome.h"

namespace pagewash {

// Where the result of converting `path` goes: the path itself when
// `overwrite` is set, otherwise "~" + file name in the same folder.
std::string OutputPathFor(const std::string& path, bool overwrite);

struct ConversionOptions {
  bool overwrite = false;
  // Read and strip, and make every check that the real conversion would
  // make short of creating or writing anything, so that the outcome is the
  // one the real conversion would give.
  bool dry_run = false;
  // With `overwrite`: a file with nothing to remove is left exactly as it
  // is (same inode, same times) instead of being rewritten with its bytes.
  bool keep_unchanged = false;
};

// Reads the file at `path` whole, strips its script blocks and writes the
// result to OutputPathFor(path, overwrite). The path's folder is opened
// once, component by component, and everything after works from it. Never reports; a file that cannot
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
