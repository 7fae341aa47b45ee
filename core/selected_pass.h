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
// and are gone from the cache: an ordinary store, and a streaming store of
// part of a line, would read each line back before writing it. So from
// then on (`Ops`, as the vector kernels' own; void: never) the kept part's
// last, unfinished line is gathered in `stage`, and every line goes out
// whole, once, by streaming stores, as the vector pass does. Finish stores
// what is staged and fences the streaming stores.
constexpr std::size_t kLine = 64;
constexpr std::size_t kStreamMovesFrom = std::size_t{256} << 10;
// How far past the scan the moves ask for the content: about what a move
// of a typical run takes time for.
constexpr std::size_t kMoveAhead = 8192;

template <class Ops>
struct InPlaceKept {
  static constexpr bool kKnowsOffsets = false;
  unsigned char* bytes;
  std::size_t out = 0;
  // Staging: the kept part ends in the line that begins at `line`, whose
  // first `fill` bytes wait in `stage`; out == line + fill.
  bool staging = false;
  bool streamed = false;
  std::size_t line = 0;
  std::size_t fill = 0;
  unsigned char stage[kLine] = {};

  void Keep(std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    if (out == begin) {  // nothing cut yet: nothing moves
      out = end;
      return;
    }
    if constexpr (!std::is_void_v<Ops>) {
      if (!staging && begin - out >= kStreamMovesFrom) BeginStaging();
      if (staging) {
        Append(bytes + begin, end - begin, bytes + end + 2048);
        return;
      }
    }
    std::memmove(bytes + out, bytes + begin, end - begin);
    out += end - begin;
  }
  void Trim(std::size_t count) {
    out -= count;
    if (!staging) return;
    if (count <= fill) {
      fill -= count;
    } else {
      // Back into a line already stored: none of the staged bytes remain,
      // and the next move far behind the scan stages again.
      staging = false;
    }
  }
  std::size_t Count() const { return out; }
  // The last `count` kept bytes (at most six), gathered into `scratch`
  // from where each one stands.
  const unsigned char* Tail(std::size_t count, unsigned char* scratch) const {
    for (std::size_t k = 0; k < count && k < kMostJoinedInKept; ++k) {
      const std::size_t at = out - count + k;
      const unsigned char byte = staging && at >= line ? stage[at - line] : bytes[at];
      scratch[k] = byte;
    }
    return scratch;
  }
  std::size_t TailOffset(std::size_t) const { return 0; }
  void Finish() {
    if (staging) {
      std::memcpy(bytes + line, stage, fill);
      staging = false;
    }
    if constexpr (!std::is_void_v<Ops>) {
      if (streamed) Ops::Fence();
    }
  }

 private:
  // The unfinished line at the kept part's end into the stage; not where
  // that line would begin before the block.
  void BeginStaging() {
    const std::size_t into_line = reinterpret_cast<std::uintptr_t>(bytes + out) % kLine;
    if (out < into_line) return;
    line = out - into_line;
    fill = into_line;
    std::memcpy(stage, bytes + line, fill);
    staging = true;
  }
  void StoreLine(const unsigned char* from) {
    if constexpr (!std::is_void_v<Ops>) {
      for (std::size_t k = 0; k < kLine; k += Ops::kWidth) {
        Ops::StoreStreaming(bytes + line + k, Ops::Load(from + k));
      }
    }
    line += kLine;
    streamed = true;
  }
  // The source lies at least kStreamMovesFrom bytes past the kept part's
  // end when staging begins, and the gap only grows, so no store reaches a
  // byte still to be read.
  // `ahead` is where the scan reads next: its lines are asked for while
  // the stores go out, so that the reads of content and the writes of the
  // result overlap as they do in the vector pass's single loop.
  void Append(const unsigned char* from, std::size_t size, const unsigned char* ahead) {
    out += size;
    for (std::size_t k = 0; k < size + size && k < kMoveAhead; k += kLine) Ops::Prefetch(ahead + k);
    if (fill > 0) {
      const std::size_t take = size < kLine - fill ? size : kLine - fill;
      std::memcpy(stage + fill, from, take);
      fill += take;
      from += take;
      size -= take;
      if (fill < kLine) return;
      StoreLine(stage);
      fill = 0;
    }
    for (; size >= kLine; from += kLine, size -= kLine) StoreLine(from);
    std::memcpy(stage, from, size);
    fill = size;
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
