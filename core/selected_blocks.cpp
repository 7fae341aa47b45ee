#include "core/selected_blocks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/sha256.h"
#include "core/strip_pass.h"

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
#define PAGEWASH_SSE2 1
#include "core/sse2_ops.h"
#include "core/vector_search.h"
#endif

namespace pagewash {
namespace {

using detail::ClosingProbe;
using detail::JoinedAcross;
using detail::OpeningProbe;

#if defined(PAGEWASH_SSE2)
using Search = detail::VectorFind<detail::Sse2Ops>;
#else
using Search = detail::ScalarSearch;
#endif

constexpr std::size_t kMostInKept = OpeningProbe::kLength - 1;

void Keep(KeptRanges& kept, std::size_t begin, std::size_t end) {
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

void Trim(KeptRanges& kept, std::size_t count) {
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

// The kept part's last `count` bytes (at most six) into `tail`, in order,
// and the offset in the content of the first of them.
std::size_t KeptTail(const unsigned char* bytes, const KeptRanges& kept, std::size_t count,
                     unsigned char* tail) {
  std::size_t first = 0;
  std::size_t filled = 0;
  for (auto range = kept.ranges.rbegin(); range != kept.ranges.rend() && filled < count;
       ++range) {
    for (std::size_t i = range->size; i > 0 && filled < count; --i) {
      first = range->offset + i - 1;
      tail[count - 1 - filled] = bytes[first];
      ++filled;
    }
  }
  return first;
}

// The seam test of strip_pass.h, on the kept part's last bytes.
std::size_t JoinedAtSeam(const unsigned char* bytes, const KeptRanges& kept,
                         std::size_t rest_begin, std::size_t length) {
  unsigned char tail[kMostInKept];
  const std::size_t count = std::min(kMostInKept, kept.total);
  KeptTail(bytes, kept, count, tail);
  return JoinedAcross(tail + count, count, bytes + rest_begin, length - rest_begin);
}

BlockSpan SpanOf(BlockBytes block, std::size_t offset, std::size_t end, bool kept) {
  BlockSpan span;
  span.offset = static_cast<std::uint32_t>(offset);
  span.extent = static_cast<std::uint32_t>(end - offset);
  span.size = static_cast<std::uint32_t>(block.head.size() + block.rest.size());
  span.kept = kept;
  Sha256 hash;
  FeedSha256(hash, block.head.data(), block.head.size());
  FeedSha256(hash, block.rest.data(), block.rest.size());
  FinishSha256(hash, span.sha256);
  const std::size_t from_head = std::min(block.head.size(), kBlockHeadBytes);
  const std::size_t from_rest = std::min(block.rest.size(), kBlockHeadBytes - from_head);
  std::memcpy(span.head, block.head.data(), from_head);
  std::memcpy(span.head + from_head, block.rest.data(), from_rest);
  span.head_size = static_cast<std::uint8_t>(from_head + from_rest);
  return span;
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
  kept.blocks_removed = 0;
  kept.blocks_kept = 0;
  const std::size_t first_span = spans ? spans->size() : 0;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(content);
  if (length == 0) return;

  std::size_t opening = Search::FindOpening(bytes, 0, length);
  Keep(kept, 0, opening);
  std::size_t next = opening;
  // The opening tag in hand: its first `in_kept` bytes end the kept part
  // (when a cut joined it), the rest of the block begins at `next`.
  std::size_t in_kept = 0;
  while (next != length) {
    const std::size_t tag_end = next + (OpeningProbe::kLength - in_kept);
    const std::size_t closing = Search::FindClosing(bytes, tag_end, length);
    if (closing == length) break;  // unclosed: it and all after it remain
    const std::size_t end = closing + ClosingProbe::kLength;
    unsigned char head[kMostInKept];
    const std::size_t offset = in_kept ? KeptTail(bytes, kept, in_kept, head) : next;
    const BlockBytes block{std::string_view(reinterpret_cast<const char*>(head), in_kept),
                           std::string_view(content + next, end - next)};
    const bool removed = RemovesBlock(selection, block);
    if (spans) spans->push_back(SpanOf(block, offset, end, !removed));
    if (removed) {
      ++kept.blocks_removed;
      Trim(kept, in_kept);
      next = end;
      in_kept = JoinedAtSeam(bytes, kept, next, length);
      if (in_kept != 0) continue;
    } else {
      // The block stays whole, its joined bytes where they are. Its last
      // six bytes hold no "<", so no later cut can join a tag that begins
      // inside it: the scan goes on after it.
      ++kept.blocks_kept;
      Keep(kept, next, end);
      next = end;
      in_kept = 0;
    }
    opening = Search::FindOpening(bytes, next, length);
    Keep(kept, next, opening);
    next = opening;
  }
  Keep(kept, next, length);
  if (spans) {
    std::sort(spans->begin() + static_cast<std::ptrdiff_t>(first_span), spans->end(),
              [](const BlockSpan& a, const BlockSpan& b) { return a.offset < b.offset; });
    NumberLines(content, *spans, first_span);
  }
}

std::int32_t StripSelectedBlocks(ContentBuffer& buffer, const BlockSelection& selection,
                                 std::int64_t* blocks_removed, std::int64_t* blocks_kept,
                                 std::vector<BlockSpan>* spans) {
  KeptRanges kept;
  const std::size_t length = buffer.length > 0 ? static_cast<std::size_t>(buffer.length) : 0;
  FindSelectedRanges(buffer.bytes, length, selection, kept, spans);
  if (blocks_removed) *blocks_removed = kept.blocks_removed;
  if (blocks_kept) *blocks_kept = kept.blocks_kept;
  if (buffer.length <= 0) return buffer.length;
  // The ranges are in order and each lands at or before where it lies.
  std::size_t to = 0;
  for (const KeptRange& range : kept.ranges) {
    if (to != range.offset) std::memmove(buffer.bytes + to, buffer.bytes + range.offset, range.size);
    to += range.size;
  }
  buffer.length = static_cast<std::int32_t>(to);
  return buffer.length;
}

}  // namespace pagewash
