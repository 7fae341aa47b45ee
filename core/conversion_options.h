#pragma once

// How one file is to be converted; what every step of a conversion, the
// batch and the entry points take.

#include "core/file_records.h"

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
};

}  // namespace pagewash
