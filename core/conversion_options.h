#pragma once

// How one file is to be converted; what every step of a conversion, the
// batch and the entry points take.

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
};

}  // namespace pagewash
