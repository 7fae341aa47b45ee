#pragma once

// How one file is to be converted; what every step of a conversion, the
// batch and the entry points take.

#include "core/strip/block_selection.h"
#include "core/files/file_records.h"

namespace pagewash {

struct ConversionOptions {
  bool overwrite = false;
  // Read and strip, and make every check that the real conversion would
  // make short of creating or writing anything, so that the outcome is the
  // one the real conversion would give.
  bool dry_run = false;
  // With `overwrite`: a file with nothing to remove is left exactly as it
  // is (same inode, same times) instead of being rewritten with its bytes.
  bool keep_unchanged = false;
  // With `overwrite`: the original file itself is kept there as it was
  // (its inode where the file system lets it, else a flushed copy); a
  // file with nothing to remove, left as it is, gets none.
  file_io::BackupPlace backup{};
  // Which blocks go (block_selection.h); null or not in use: every block.
  // Owned by the caller, for as long as conversions run with these options.
  const BlockSelection* selection = nullptr;
  // Fill ConversionOutcome::blocks.
  bool list_blocks = false;
  // With `dry_run`: the outcome answers on the content alone, what would
  // be removed, with none of the checks of the output, so that a file that
  // may be read but not replaced (a read-only mount, another user's
  // folder) is judged all the same. The counts then say what would go.
  bool content_only = false;
  // The outcome carries the hunks of a unified diff from the input to its
  // result (unified_diff.h), for a report that shows the change itself.
  bool diff = false;
};

// Whether a conversion with `options` takes the removal of selected_blocks.h
// (which chooses blocks and lists them) rather than the fastest kernel's.
inline bool ChoosesOrListsBlocks(const ConversionOptions& options) {
  return options.list_blocks || (options.selection && SelectionInUse(*options.selection));
}

}  // namespace pagewash
