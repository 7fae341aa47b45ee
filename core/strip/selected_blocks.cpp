/*
 * Removes the script blocks a selection chooses, by running one shared scan with one of two sinks.
 * Without a listing, the scan moves kept bytes down inside the buffer as it goes, using AVX2
 * searches when both the build and the processor have them. With a listing, the scan only reads:
 * it notes the kept ranges and a record per block, numbers their lines, and the bytes are moved
 * afterwards. The scan calls back into this code to judge each block and to build its record.
 */
#include "core/strip/selected_blocks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/strip/selected_pass.h"
#include "core/strip/sha256.h"
#include "core/strip/strip_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
// Selects the baseline searches and also lets the in-place sink use streaming stores; without it,
// StreamOps is void and that sink moves bytes by memmove alone.
#define PAGEWASH_SSE2 1
#include "core/strip/sse2_ops.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash {

namespace detail {

bool RemovesBlockAt(const BlockSelection& selection, const char* head, std::size_t head_size,
                    const char* rest, std::size_t rest_size) {
  // The two pieces are passed as views and never joined; the first is empty unless an earlier cut
  // completed this block's opening tag.
  return RemovesBlock(selection, BlockBytes{std::string_view(head, head_size),
                                            std::string_view(rest, rest_size)});
}

// `extent` covers the block's stretch of the content, `size` only its own bytes. In
// "<scr<script></script>ipt></script>" the outer block has offset 0, extent 34 and size 17,
// because the 17 bytes of the inner block lie between its pieces.
BlockSpan SpanOf(const char* head, std::size_t head_size, const char* rest, std::size_t rest_size,
                 std::size_t offset, std::size_t end, bool kept) {
  BlockSpan span;
  span.offset = static_cast<std::uint32_t>(offset);
  span.extent = static_cast<std::uint32_t>(end - offset);
  span.size = static_cast<std::uint32_t>(head_size + rest_size);
  span.kept = kept;
  // Feeding the pieces in order gives the digest of the joined block.
  Sha256 hash;
  FeedSha256(hash, head, head_size);
  FeedSha256(hash, rest, rest_size);
  FinishSha256(hash, span.sha256);
  const std::size_t from_head = std::min(head_size, kBlockHeadBytes);
  const std::size_t from_rest = std::min(rest_size, kBlockHeadBytes - from_head);
  std::memcpy(span.head, head, from_head);
  std::memcpy(span.head + from_head, rest, from_rest);
  span.head_size = static_cast<std::uint8_t>(from_head + from_rest);
  return span;
}

}  // namespace detail

namespace {

using detail::InPlaceKept;
using detail::RangesKept;
using detail::ScanCounts;
using detail::SelectPass;

#if defined(PAGEWASH_SSE2)
using Search = detail::VectorFind<detail::Sse2Ops>;
using StreamOps = detail::Sse2Ops;
#else
using Search = detail::ScalarSearch;
using StreamOps = void;
#endif

std::size_t SelectInPlace(unsigned char* bytes, std::size_t length,
                          const BlockSelection& selection, ScanCounts& counts) {
  InPlaceKept<StreamOps> sink{bytes};
  counts = SelectPass<Search>(bytes, length, selection, sink, nullptr);
  return sink.out;
}

// The in-place scan with the widest searches this processor runs, chosen once.
detail::InPlaceSelect FastestInPlace() {
  // Initialised on the first call only; the null check covers builds without the AVX2 scan.
  static const detail::InPlaceSelect fastest = [] {
    const detail::InPlaceSelect avx2 = detail::Avx2InPlaceSelect();
    return avx2 != nullptr && detail::ProcessorHasAvx2() ? avx2 : SelectInPlace;
  }();
  return fastest;
}

// Lines and columns of the spans, which are sorted by offset, counted in
// one walk over the content.
void NumberLines(const char* bytes, std::vector<BlockSpan>& spans, std::size_t first) {
  std::size_t at = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = first; i < spans.size(); ++i) {
    BlockSpan& span = spans[i];
    while (true) {
      const void* hit = std::memchr(bytes + at, '\n', span.offset - at);
      if (hit == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) + 1;
      ++line;
      line_start = at;
    }
    at = span.offset;
    span.line = static_cast<std::uint32_t>(line);
    span.column = static_cast<std::uint32_t>(span.offset - line_start + 1);
  }
}

}  // namespace

void FindSelectedRanges(const char* content, std::size_t length, const BlockSelection& selection,
                        KeptRanges& kept, std::vector<BlockSpan>* spans) {
  kept.ranges.clear();
  kept.total = 0;
  const std::size_t first_span = spans ? spans->size() : 0;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(content);
  RangesKept sink{bytes, kept};
  const ScanCounts counts = SelectPass<Search>(bytes, length, selection, sink, spans);
  kept.blocks_removed = counts.removed;
  kept.blocks_kept = counts.kept;
  if (spans) {
    // A joined block is met after the inner block but begins before it, so the order met is not
    // offset order. Records the caller already had stay untouched.
    std::sort(spans->begin() + static_cast<std::ptrdiff_t>(first_span), spans->end(),
              [](const BlockSpan& a, const BlockSpan& b) { return a.offset < b.offset; });
    NumberLines(content, *spans, first_span);
  }
}

std::int32_t StripSelectedBlocks(ContentBuffer& buffer, const BlockSelection& selection,
                                 std::int64_t* blocks_removed, std::int64_t* blocks_kept,
                                 std::vector<BlockSpan>* spans) {
  const std::size_t length = buffer.length > 0 ? static_cast<std::size_t>(buffer.length) : 0;
  ScanCounts counts;
  std::size_t new_length = length;
  if (spans == nullptr) {
    // Nothing to list: the kept bytes move down as the scan finds them,
    // while they are still in the cache.
    if (length > 0) {
      new_length = FastestInPlace()(reinterpret_cast<unsigned char*>(buffer.bytes), length,
                                    selection, counts);
    }
  } else {
    // A listing gives lines and columns in the content as it was: scanned
    // first as ranges, then moved.
    KeptRanges kept;
    FindSelectedRanges(buffer.bytes, length, selection, kept, spans);
    counts.removed = kept.blocks_removed;
    counts.kept = kept.blocks_kept;
    std::size_t to = 0;
    for (const KeptRange& range : kept.ranges) {
      // Ranges ascend and `to` never passes range.offset, so a move cannot overwrite a later
      // range. An uncut beginning needs no move.
      if (to != range.offset) {
        std::memmove(buffer.bytes + to, buffer.bytes + range.offset, range.size);
      }
      to += range.size;
    }
    new_length = to;
  }
  if (blocks_removed) *blocks_removed = counts.removed;
  if (blocks_kept) *blocks_kept = counts.kept;
  // An empty or negative length is returned unchanged, after both counts were set to zero.
  if (buffer.length <= 0) return buffer.length;
  buffer.length = static_cast<std::int32_t>(new_length);
  return buffer.length;
}

}  // namespace pagewash
