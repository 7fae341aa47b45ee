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

#include "core/strip/block_selection.h"
#include "core/strip/block_span.h"
#include "core/strip/kept_ranges.h"
#include "core/strip/kept_ranges_pass.h"
#include "core/strip/strip_pass.h"
#include "core/strip/vector_search.h"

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
  // Staging as the vector pass stages (vector_search.h): the kept part
  // ends in the line that begins at st.line, whose first st.fill bytes
  // wait in st.stage; out == st.line + st.fill.
  Staging st{};
  bool streamed = false;

  void Keep(std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    if (out == begin) {  // nothing cut yet: nothing moves
      out = end;
      return;
    }
    if constexpr (!std::is_void_v<Ops>) {
      if (!st.on && begin - out >= kStreamMovesFrom) BeginStaging();
      if (st.on) {
        Append(bytes + begin, end - begin, bytes + end + 2048);
        return;
      }
    }
    std::memmove(bytes + out, bytes + begin, end - begin);
    out += end - begin;
  }

  // Moves the bytes from `next` up to the next opening tag (or the end)
  // to the kept part and returns where that tag begins. Whole steps with
  // no "<sc" are moved by the vector pass's own loops, which store each
  // step right after loading it, so that the reads of the content and the
  // writes of the result overlap; the rest as any kept bytes.
  template <class Search>
  std::size_t MoveToOpening(std::size_t next, std::size_t length) {
    std::size_t at = next;
    if constexpr (!std::is_void_v<Ops>) {
      using Pass = VectorPass<Ops>;
      if (length >= kStep + kReach) {
        const std::size_t last = length - (kStep + kReach);
        const std::size_t gap = next - out;
        if (gap == 0) {
          at = Pass::template PassOutside<false>(bytes, at, last, 0);
        } else {
          if (!st.on && gap >= kStreamMovesFrom) BeginStaging();
          if (st.on) {
            at = Pass::PassOutsideStaged(st, bytes, at, last, gap);
            streamed = true;
          } else {
            at = Pass::template PassOutside<true>(bytes, at, last, gap);
          }
        }
        out += at - next;
      }
    }
    const std::size_t opening = Search::FindOpening(bytes, at, length);
    Keep(at, opening);
    return opening;
  }

  void Trim(std::size_t count) {
    out -= count;
    if (!st.on) return;
    if (count <= st.fill) {
      st.fill -= count;
    } else {
      // Back into a line already stored: none of the staged bytes remain,
      // and the next move far behind the scan stages again.
      st.on = false;
    }
  }
  std::size_t Count() const { return out; }
  // The last `count` kept bytes (at most six), gathered into `scratch`
  // from where each one stands.
  const unsigned char* Tail(std::size_t count, unsigned char* scratch) const {
    for (std::size_t k = 0; k < count && k < kMostJoinedInKept; ++k) {
      const std::size_t at = out - count + k;
      const unsigned char byte = st.on && at >= st.line ? st.stage[at - st.line] : bytes[at];
      scratch[k] = byte;
    }
    return scratch;
  }
  std::size_t TailOffset(std::size_t) const { return 0; }
  void Finish() {
    if (st.on) {
      std::memcpy(bytes + st.line, st.stage, st.fill);
      st.on = false;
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
    st.line = out - into_line;
    st.fill = into_line;
    std::memcpy(st.stage, bytes + st.line, st.fill);
    st.on = true;
  }
  void StoreLine(const unsigned char* from) {
    if constexpr (!std::is_void_v<Ops>) {
      for (std::size_t k = 0; k < kLine; k += Ops::kWidth) {
        Ops::StoreStreaming(bytes + st.line + k, Ops::Load(from + k));
      }
    }
    st.line += kLine;
    streamed = true;
  }
  // The source lies at least kStreamMovesFrom bytes past the kept part's
  // end when staging begins, and the gap only grows, so no store reaches a
  // byte still to be read. `ahead` is where the scan reads next: its lines
  // are asked for while the stores go out.
  void Append(const unsigned char* from, std::size_t size, const unsigned char* ahead) {
    out += size;
    if constexpr (!std::is_void_v<Ops>) {
      for (std::size_t k = 0; k < size + size && k < kMoveAhead; k += kLine) {
        Ops::Prefetch(ahead + k);
      }
    }
    if (st.fill > 0) {
      const std::size_t take = size < kLine - st.fill ? size : kLine - st.fill;
      std::memcpy(st.stage + st.fill, from, take);
      st.fill += take;
      from += take;
      size -= take;
      if (st.fill < kLine) return;
      StoreLine(st.stage);
      st.fill = 0;
    }
    for (; size >= kLine; from += kLine, size -= kLine) StoreLine(from);
    std::memcpy(st.stage, from, size);
    st.fill = size;
  }
};

// The kept part as ranges of a content that is only read.
struct RangesKept {
  static constexpr bool kKnowsOffsets = true;
  const unsigned char* bytes;
  KeptRanges& kept;

  void Keep(std::size_t begin, std::size_t end) { KeepRange(kept, begin, end); }
  void Trim(std::size_t count) { TrimRanges(kept, count); }
  template <class Search>
  std::size_t MoveToOpening(std::size_t next, std::size_t length) {
    const std::size_t opening = Search::FindOpening(bytes, next, length);
    Keep(next, opening);
    return opening;
  }
  std::size_t Count() const { return kept.total; }
  // Gathered from the ranges into `scratch`, in order.
  const unsigned char* Tail(std::size_t count, unsigned char* scratch) const {
    GatherKeptTail(bytes, kept, count, scratch + count);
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
  std::size_t next = sink.template MoveToOpening<Search>(0, length);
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
    next = sink.template MoveToOpening<Search>(next, length);
  }
  sink.Keep(next, length);
  if constexpr (!Sink::kKnowsOffsets) sink.Finish();
  return counts;
}

}  // namespace
}  // namespace pagewash::detail
