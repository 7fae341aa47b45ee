#pragma once

// FindKeptRanges written once over a search policy (ScalarSearch or
// VectorFind<Ops>), so that each kernel inlines its own searches; the AVX2
// copy is built in kept_ranges_avx2.cpp. Internal linkage, for the reason
// given in core/strip_pass.h.

#include <cstddef>
#include <cstdint>

#include "core/strip/kept_range_list.h"
#include "core/strip/strip_pass.h"

namespace pagewash::detail {
namespace {

inline void KeepRange(KeptRanges& kept, std::size_t begin, std::size_t end) {
  if (end <= begin) return;
  kept.total += end - begin;
  const auto size = static_cast<std::uint32_t>(end - begin);
  if (!kept.ranges.empty()) {
    KeptRange& last = kept.ranges.back();
    if (std::size_t{last.offset} + last.size == begin) {
      last.size += size;
      return;
    }
  }
  kept.ranges.push_back(KeptRange{static_cast<std::uint32_t>(begin), size});
}

// Takes the last `count` bytes off the kept part; they never reach past its
// start.
inline void TrimRanges(KeptRanges& kept, std::size_t count) {
  kept.total -= count;
  while (count > 0) {
    KeptRange& last = kept.ranges.back();
    if (last.size > count) {
      last.size -= static_cast<std::uint32_t>(count);
      return;
    }
    count -= last.size;
    kept.ranges.pop_back();
  }
}

// Copies up to `most` of the kept part's last bytes, gathered from its
// ranges, so that they end just before `end`; returns how many there were.
inline std::size_t GatherKeptTail(const unsigned char* bytes, const KeptRanges& kept,
                                  std::size_t most, unsigned char* end) {
  std::size_t count = 0;
  for (auto range = kept.ranges.rbegin(); range != kept.ranges.rend() && count < most;
       ++range) {
    for (std::size_t i = range->size; i > 0 && count < most; --i) {
      end[-1 - static_cast<std::ptrdiff_t>(count)] = bytes[range->offset + i - 1];
      ++count;
    }
  }
  return count;
}

// The seam test of the in-place pass, on the kept part's last bytes
// gathered from its ranges.
inline std::size_t JoinedAtSeam(const unsigned char* bytes, const KeptRanges& kept,
                                std::size_t rest_begin, std::size_t length) {
  constexpr std::size_t kMostInKept = OpeningProbe::kLength - 1;
  unsigned char tail[kMostInKept];
  const std::size_t count = GatherKeptTail(bytes, kept, kMostInKept, tail + kMostInKept);
  return JoinedAcross(tail + kMostInKept, count, bytes + rest_begin, length - rest_begin);
}

// The in-place pass of strip_pass.h with each move replaced by a range
// kept: the same search order, the same seam test, the same result. Goes on
// from `kept.scan` and stops where the list holds more than `most_ranges`,
// right after the bytes before an opening tag were kept: from there the
// scan looks for its closing tag, which needs nothing but where it begins.
template <class Search>
bool KeptRangesPass(const char* content, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  KeptRangesScan& scan = kept.scan;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(content);
  if (scan.done) return kept.ranges.size() <= most_ranges;
  std::size_t opening;
  if (!scan.started) {
    kept.ranges.clear();
    kept.total = 0;
    kept.blocks_removed = 0;
    scan.started = true;
    if (length == 0) {
      scan.done = true;
      return true;
    }
    opening = Search::FindOpening(bytes, 0, length);
    KeepRange(kept, 0, opening);
  } else {
    opening = scan.opening;
  }
  std::size_t next = opening;
  if (opening != length) {
    std::size_t in_kept = 0;
    std::size_t tag_end = opening + OpeningProbe::kLength;
    for (;;) {
      const std::size_t closing = Search::FindClosing(bytes, tag_end, length);
      if (closing == length) break;  // unclosed: it and all after it remain
      ++kept.blocks_removed;
      TrimRanges(kept, in_kept);
      next = closing + ClosingProbe::kLength;
      in_kept = JoinedAtSeam(bytes, kept, next, length);
      if (in_kept != 0) {
        tag_end = next + (OpeningProbe::kLength - in_kept);
        continue;
      }
      opening = Search::FindOpening(bytes, next, length);
      KeepRange(kept, next, opening);
      next = opening;
      if (opening == length) break;
      if (kept.ranges.size() > most_ranges) {
        scan.opening = opening;
        return false;
      }
      tag_end = opening + OpeningProbe::kLength;
    }
  }
  KeepRange(kept, next, length);
  scan.done = true;
  return kept.ranges.size() <= most_ranges;
}

}  // namespace
}  // namespace pagewash::detail
