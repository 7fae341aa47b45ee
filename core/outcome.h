#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/strip/block_span.h"

namespace pagewash {

// Why a file was left untouched. kNone is no reason: the file was not
// skipped; it has no text of its own.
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
  kNameTooLong,     // the output's name is longer than the file system allows
  kCannotCreate,    // no new file could be made beside the output, or put in its place
  kDiskFull,
  kWriteFailed,     // any other failure while writing or putting in place
  kInputAtOutputName,  // the "~" name is the input itself (a hard or symbolic link to it)
  kChangedMeanwhile,   // another program changed the file while it was being converted
  kTooManyOpenFiles,   // the process or the system ran out of file descriptors
  kOverFileSizeLimit,  // the result would pass the process's file size limit (ulimit -f)
  // A rewritten file whose original was to be kept as a backup:
  kBackupIsLink,       // a link stands at the backup's name, or on its way
  kBackupIsFolder,     // a folder, or another kind of entry that is no file, stands there
  kBackupOthers,       // another user's file stands there
  kBackupTaken,        // another file of the same run keeps its backup there
  kBackupOutside,      // its path under the backup folder climbs out of it ("..")
  kBackupFailed,       // the backup could not be made (permissions, a full disk, ...)
  // The new content is in place, but the system reported a failure that
  // leaves it not known to be on disk (the flush of its folder failed): a
  // power loss may give the old content back. Not a skip: the file was
  // changed; reported so that the run does not pass for a durable one.
  kNotDurable,
};

// What one conversion did. When `skipped` is kNone the output holds the
// result (or, in a dry run, would have), and the counts say what went.
struct ConversionOutcome {
  SkipReason skipped = SkipReason::kNone;
  std::int64_t blocks_removed = 0;
  std::int64_t bytes_removed = 0;
  // Blocks a selection kept (ConversionOptions::selection).
  std::int64_t blocks_kept = 0;
  // With ConversionOptions::list_blocks, every block met, removed or kept,
  // in the order of their offsets; of no meaning for a skipped file.
  std::vector<BlockSpan> blocks;
  // With ConversionOptions::diff, when something was (or in a dry run
  // would be) removed: the hunks from the input's bytes to the result.
  // Only for a file that was not skipped.
  std::string diff;
  // With overwrite, for a file that was (or would be) replaced: how many
  // other names (hard links) it has. A new file takes its place at the one
  // name converted; the others keep the old content.
  std::int64_t other_links = 0;
};

// A few plain words for a reason, as a command line prints them; empty for
// kNone, which is no reason.
const char* SkipReasonText(SkipReason reason);

}  // namespace pagewash
