#pragma once

// A big input seen through a read-only mapping of the file, so that its
// content is scanned where the page cache holds it and written out from
// there, with no copy into a buffer of the process. Linux only (elsewhere
// MapInput declines, and the input is read into memory as usual).
//
// Another program may shrink the file while it is mapped; reading a page
// past the new end then raises SIGBUS. The scan catches that on its own
// thread and the file counts as changed; any other SIGBUS goes to whatever
// handled it before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/strip/block_selection.h"
#include "core/strip/block_span.h"

#include "core/files/file_io.h"
#include "core/strip/kept_ranges.h"
#include "core/outcome.h"

namespace pagewash {

// Inputs from this size on are worth a mapping: below it, reading them
// whole costs less than setting one up.
constexpr std::int64_t kMapFrom = std::int64_t{4} << 20;

// What the file looked like when it was mapped: changed later, its size or
// one of its times differs.
struct ChangeStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};

// The mapping and the input it maps, kept open so that it can be asked
// again whether it changed. Both are released when the owner goes.
class MappedInput {
 public:
  MappedInput() = default;
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
  ~MappedInput() { Unmap(); }

  const char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }
  bool IsMapped() const { return bytes_ != nullptr; }

  file_io::Input input;
  ChangeStamp stamp;

  // Ends the mapping; the input stays open.
  void Unmap();

 private:
  friend bool MapInput(file_io::Input& input, MappedInput& mapped);
  const char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `input` when it is kMapFrom bytes or more and the platform can; the
// input then moves into `mapped`. False, with `input` left as it was, when
// it is smaller, or the mapping cannot be had, or the file no longer has
// the size that was asked of it.
bool MapInput(file_io::Input& input, MappedInput& mapped);

// ResumeKeptRanges over the mapping (from the start for a fresh `kept`).
// kChangedMeanwhile when the file shrank under the scan (`kept` is then of
// no use); otherwise kNone, with `complete` saying whether the ranges fit
// within `most_ranges`.
SkipReason FindKeptRangesInMapping(const MappedInput& mapped, std::size_t most_ranges,
                                   KeptRanges& kept, bool& complete);

// FindSelectedRanges (selected_blocks.h) over the mapping, with the same
// answer for a file that shrank under the scan.
SkipReason FindSelectedRangesInMapping(const MappedInput& mapped, const BlockSelection& selection,
                                       KeptRanges& kept, std::vector<BlockSpan>* spans);

// True while the file still has the size and times it had when mapped, and
// (where the input holds a read lease) no program opened it for writing
// since it was opened; asked once, after the last byte is written from
// the mapping, it lets that lease go.
bool UnchangedSinceMapped(const MappedInput& mapped);

}  // namespace pagewash
