#pragma once

// The record of a search for kept ranges (kept_ranges.h): the list of
// ranges so far, and where the search stands. Apart, so that the search's
// own pass (kept_ranges_pass.h) stands on it without the search's header.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagewash {

// Contents are below 2 GiB (the content buffer's signed 32-bit length), so
// 32 bits each: a big page's list of ranges stays half as large.
struct KeptRange {
  std::uint32_t offset;  // from the start of the content
  std::uint32_t size;    // never 0
};

// Where a scan that stopped as its list filled goes on (ResumeKeptRanges).
struct KeptRangesScan {
  bool started = false;
  bool done = false;
  std::size_t opening = 0;  // stopped: the opening tag in hand begins here
  std::size_t writable = 0; // stopped (ResumeKeptRanges): WritableRanges then
};

struct KeptRanges {
  std::vector<KeptRange> ranges;
  std::size_t total = 0;          // bytes in all ranges together, written out or not
  std::int64_t blocks_removed = 0;
  std::int64_t blocks_kept = 0;   // by a selection (selected_blocks.h)
  KeptRangesScan scan;
};

}  // namespace pagewash
