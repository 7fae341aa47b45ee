#pragma once

// The records a run hands from its runner to its printers and its set-up:
// what became of each entry, how far the run is, and how many open files
// the runner may tie up. Plain data, so that a printer needs no threads.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/convert.h"

namespace pagewash::cli {

struct Report {
  std::string path;
  bool unreadable_folder = false;  // nothing was converted for it
  int folder_error = 0;            // why it could not be read: the system's error number, or 0
  // Why an entry met in a walk or a list was passed over instead of
  // converted (not a file, a link in a walk, a "~" name, ...): shown with
  // -v, never a failure. Null for a file that was to be converted.
  const char* passed_over = nullptr;
  ConversionOutcome outcome;
};

struct Progress {
  std::int64_t files_done = 0, files_total = 0;
  std::int64_t bytes_done = 0, bytes_total = 0;
};

// How many open files the runner may tie up at once, besides those of the
// conversions under way: results waiting to be placed (all workers
// together) and folders held open for files not yet converted. The
// defaults suit the usual limit of 1024 and more; a lower limit asks for
// less (see descriptor_share.h).
struct DescriptorShare {
  std::size_t most_waiting_in_all = 512;
  std::size_t most_folders_held = 256;
};

}  // namespace pagewash::cli
