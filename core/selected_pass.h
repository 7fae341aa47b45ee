#pragma once

// The scan of selected_blocks.h, written once over a search policy (as
// strip_pass.h is) and over where the kept bytes go: moved down in place
// as they are found (InPlaceKept), or noted as ranges of a content that
// stays where it is (RangesKept), which also knows where each kept byte
// stood and so can list the blocks. Internal linkage, for the reason given
// in strip_pass.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/block_selection.h"
#include "core/block_span.h"
#include "core/kept_ranges.h"
#include "core/strip_pass.h"

namespace pagewash::detail {

// The record of one block met (selected_blocks.cpp).
// `offset` and `end` are where its extent begins and ends in the content.
BlockSpan SpanOf(const char* head, std::size_t head_size, const char* rest, std::size_t rest_size,
                 std::size_t offset, std::size_t end, bool kept);

// RemovesBlock on a block's two pieces. Out of line, like everything this
// header's scan calls but the searches: no inline function of the standard
// library may be built into the AVX2 file, whose copy the linker could pick
// for callers that run on any processor.
bool RemovesBlockAt(const BlockSelection& selection, const char* head, std::size_t head_size,
                    const char* rest, std::size_t rest_size);

// Counts of one scan.
struct ScanCounts {
  std::int64_t removed = 0;
  std::int64_t kept = 0;
};

// The scan in place with the AVX2 searches (selected_blocks_avx2.cpp): the
// new length. Null when the build has none; call only where the processor
// has AVX2.
using InPlaceSelect = std::size_t (*)(unsigned char* bytes, std::size_t length,
                                      const BlockSelection& selection, ScanCounts& counts);
InPlaceSelect Avx2InPlaceSelect();

namespace {

constexpr std::size_t kMostJoinedInKept = OpeningProbe::kLength - 1;

// The kept part as bytes moved to the front of the same block. Once the
// kept part lies far behind the scan, its cache lines were read long ago
// and are gone from the cache: ordinary stores would read each line again
// before writing it. There whole lines go out by streaming stores (`Ops`,
// as the vector kernels' own; void: none), and the bytes before and after
// them by memmove, so that a line is never written both ways. Finish fences
// the streaming stores.
constexpr std::size_t kLine = 64;
constexpr std::size_t kStreamMovesFrom = std::size_t{256} << 10;

template <class Ops>
struct InPlaceKept {
  static constexpr bool kKnowsOffsets = false;
  unsigned char* bytes;
  std::size_t out = 0;
  bool streamed = false;

  void Keep(std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    const std::size_t size = end - begin;
    if (out == begin) {
      out = end;
      return;
    }
    if constexpr (!std::is_void_v<Ops>) {
      if (begin - out >= kStreamMovesFrom && size >= 2 * kLine) {
        MoveStreaming(begin, size);
        return;
      }
    }
    std::memmove(bytes + out, bytes + begin, size);
    out += size;
  }
  void Trim(std::size_t count) { out -= count; }
  std::size_t Count() const { return out; }
  // The last `count` kept bytes (at most six); `scratch` is not needed.
  const unsigned char* Tail(std::size_t count, unsigned char*) const { return bytes + out - count; }
  std::size_t TailOffset(std::size_t) const { return 0; }
  void Finish() {
    if constexpr (!std::is_void_v<Ops>) {
      if (streamed) Ops::Fence();
    }
  }

 private:
  // The source lies at least kStreamMovesFrom bytes after the target, so
  // no store reaches a byte still to be read.
  void MoveStreaming(std::size_t begin, std::size_t size) {
    unsigned char* target = bytes + out;
    const unsigned char* source = bytes + begin;
    const std::size_t lead =
        (kLine - reinterpret_cast<std::uintptr_t>(target) % kLine) % kLine;
    std::memcpy(target, source, lead);
    std::size_t at = lead;
    for (; at + kLine <= size; at += kLine) {
      for (std::size_t k = 0; k < kLine; k += Ops::kWidth) {
        Ops::StoreStreaming(target + at + k, Ops::Load(source + at + k));
      }
    }
    std::memcpy(target + at, source + at, size - at);
    out += size;
    streamed = true;
  }
};
// The kept part as ranges of a content that is only read.
struct RangesKept {
  static constexpr bool kKnowsOffsets = true;
  const unsigned char* bytes;
  KeptRanges& kept;

  void Keep(std::size_t begin, std::size_t end) {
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
  void Trim(std::size_t count) {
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
  std::size_t Count() const { return kept.total; }
  // Gathered from the ranges into `scratch`, in order.
  const unsigned char* Tail(std::size_t count, unsigned char* scratch) const {
    std::size_t filled = 0;
    for (auto range = kept.ranges.rbegin(); range != kept.ranges.rend() && filled < count;
         ++range) {
      for (std::size_t i = range->size; i > 0 && filled < count; --i) {
        scratch[count - 1 - filled] = bytes[range->offset + i - 1];
        ++filled;
      }
    }
    return scratch;
  }
  // Where the first of the last `count` kept bytes stands in the content.
  std::size_t TailOffset(std::size_t count) const {
    for (auto range = kept.ranges.rbegin(); range != kept.ranges.rend(); ++range) {
      if (range->size >= count) return range->offset + range->size - count;
      count -= range->size;
    }
    return 0;
  }
};

// The scan itself: the same search order and seam test as StripPass, with
// each block judged before it is cut, and a kept block passed over whole.
// `spans`, when given (only with a sink that knows offsets), receives every
// block met, in the order met.
template <class Search, class Sink>
ScanCounts SelectPass(const unsigned char* bytes, std::size_t length,
                      const BlockSelection& selection, Sink& sink,
                      std::vector<BlockSpan>* spans) {
  ScanCounts counts;
  if (length == 0) return counts;
  std::size_t opening = Search::FindOpening(bytes, 0, length);
  sink.Keep(0, opening);
  std::size_t next = opening;
  // The opening tag in hand: its first `in_kept` bytes end the kept part
  // (when a cut joined it), the rest of the block begins at `next`.
  std::size_t in_kept = 0;
  unsigned char scratch[kMostJoinedInKept];
  while (next != length) {
    const std::size_t tag_end = next + (OpeningProbe::kLength - in_kept);
    const std::size_t closing = Search::FindClosing(bytes, tag_end, length);
    if (closing == length) break;  // unclosed: it and all after it remain
    const std::size_t end = closing + ClosingProbe::kLength;
    const char* head = reinterpret_cast<const char*>(in_kept ? sink.Tail(in_kept, scratch) : scratch);
    const char* rest = reinterpret_cast<const char*>(bytes) + next;
    const bool removed = RemovesBlockAt(selection, head, in_kept, rest, end - next);
    if constexpr (Sink::kKnowsOffsets) {
      if (spans) {
        const std::size_t offset = in_kept ? sink.TailOffset(in_kept) : next;
        spans->push_back(SpanOf(head, in_kept, rest, end - next, offset, end, !removed));
      }
    }
    if (removed) {
      ++counts.removed;
      sink.Trim(in_kept);
      next = end;
      const std::size_t tail_count =
          sink.Count() < kMostJoinedInKept ? sink.Count() : kMostJoinedInKept;
      in_kept = JoinedAcross(sink.Tail(tail_count, scratch) + tail_count, tail_count,
                             bytes + next, length - next);
      if (in_kept != 0) continue;
    } else {
      // The block stays whole, its joined bytes where they are. Its last
      // six bytes hold no "<", so no later cut can join a tag that begins
      // inside it: the scan goes on after it.
      ++counts.kept;
      sink.Keep(next, end);
      next = end;
      in_kept = 0;
    }
    opening = Search::FindOpening(bytes, next, length);
    sink.Keep(next, opening);
    next = opening;
  }
  sink.Keep(next, length);
  if constexpr (!Sink::kKnowsOffsets) sink.Finish();
  return counts;
}

}  // namespace
}  // namespace pagewash::detail
