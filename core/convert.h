#pragma once

#include <cstdint>
#include <string>

namespace pagewash {

// Where the result of converting `path` goes: the path itself when
// `overwrite` is set, otherwise "~" + file name in the same folder.
std::string OutputPathFor(const std::string& path, bool overwrite);

// Why a file was left untouched.
enum class SkipReason {
  kNone,            // not skipped
  kMissing,         // nothing at the path
  kFolder,          // a folder
  kNotRegularFile,  // a FIFO, a device, a socket, ...
  kAccessDenied,    // the input may not be read
  kReadOnly,        // the output may not be written
  kHeldOpen,        // another program has the output open for writing
  kUnsafeLink,      // writing would go through a link we must not follow
  kTooLarge,        // 2 GiB or more
  kNotReadWhole,    // the input changed or could not be read in full
  kOutOfMemory,
  kCannotCreate,    // no new file could be made beside the output
  kDiskFull,
  kWriteFailed,     // any other failure while writing or putting in place
};

// What one conversion did. When `skipped` is kNone the output holds the
// result (or, in a dry run, would have), and the counts say what went.
struct ConversionOutcome {
  SkipReason skipped = SkipReason::kNone;
  std::int64_t blocks_removed = 0;
  std::int64_t bytes_removed = 0;
};

struct ConversionOptions {
  bool overwrite = false;
  bool dry_run = false;  // read and strip, write nothing
};

// Reads the file at `path` whole, strips its script blocks and writes the
// result to OutputPathFor(path, overwrite). Never reports; a file that cannot
// be read whole is skipped, and the output is replaced atomically so that a
// failure leaves it either as it was or holding the complete result.
void ConvertFile(const std::string& path, bool overwrite);

// ConvertFile, telling what happened.
ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options);

// A few plain words for a reason, as a command line prints them.
const char* SkipReasonText(SkipReason reason);

}  // namespace pagewash
