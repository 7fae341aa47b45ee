#include "core/strip.h"

#include <cstring>

#include "core/tag_search.h"

namespace pagewash {
namespace detail {
namespace {

// After a cut, the last bytes already kept and the first bytes still to read
// stand next to each other for the first time and may together spell an
// opening tag beginning up to six bytes back. Returns how many of the tag's
// bytes lie in the kept part (1 to 6), trying the earliest start first, or 0.
std::size_t JoinedOpeningTag(const unsigned char* bytes, std::size_t kept_end,
                             std::size_t rest_begin, std::size_t length) {
  for (std::size_t in_kept = kOpeningTagLength - 1; in_kept >= 1; --in_kept) {
    if (in_kept > kept_end) continue;
    if (kOpeningTagLength - in_kept > length - rest_begin) continue;
    bool matches = true;
    for (std::size_t k = 0; k < kOpeningTagLength && matches; ++k) {
      const unsigned char byte = k < in_kept
                                     ? bytes[kept_end - in_kept + k]
                                     : bytes[rest_begin + (k - in_kept)];
      matches = FoldByte(byte) == static_cast<unsigned char>(kOpeningTag[k]);
    }
    if (matches) return in_kept;
  }
  return 0;
}

}  // namespace

// One forward pass with two cursors over the same block: bytes before `kept`
// are the result so far, bytes from `next` on are still untouched content.
// This yields exactly what repeating "cut the first block, then search again
// from the start" yields: the kept part never holds a whole opening tag, so
// the first opening tag of the content as it would stand after each cut is
// either one joined across the seam or the first one in the untouched rest.
std::int32_t StripScriptBlocksWith(ContentBuffer& buffer,
                                   const TagFinder& finder,
                                   std::int64_t* blocks_removed) {
  std::int64_t blocks = 0;
  if (blocks_removed) *blocks_removed = 0;
  if (buffer.length <= 0) return buffer.length;
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(buffer.bytes);
  const std::size_t length = static_cast<std::size_t>(buffer.length);
  std::size_t kept = 0;
  std::size_t next = 0;

  for (;;) {
    const std::size_t joined =
        kept < next ? JoinedOpeningTag(bytes, kept, next, length) : 0;
    if (joined != 0) {
      // The joined tag's bytes in the rest are letters, never a "<", so the
      // closing tag can only begin at `next` or later.
      const std::size_t closing = finder.find_closing(bytes, next, length);
      if (closing == length) break;
      kept -= joined;
      next = closing + kClosingTagLength;
      ++blocks;
      continue;
    }
    const std::size_t opening =
        kept == next ? finder.find_opening(bytes, next, length)
                     : finder.move_to_opening(bytes, next, length, kept);
    // The bytes before the opening tag now stand at the end of the kept part.
    kept += opening - next;
    next = opening;
    if (opening == length) break;
    const std::size_t closing =
        finder.find_closing(bytes, opening + kOpeningTagLength, length);
    if (closing == length) break;  // unclosed: it and all after it remain
    next = closing + kClosingTagLength;
    ++blocks;
  }

  if (kept != next) std::memmove(bytes + kept, bytes + next, length - next);
  kept += length - next;
  buffer.length = static_cast<std::int32_t>(kept);
  if (blocks_removed) *blocks_removed = blocks;
  return buffer.length;
}

}  // namespace detail

std::int32_t StripScriptBlocks(ContentBuffer& buffer) {
  return detail::StripScriptBlocksWith(buffer, detail::FastestTagFinder());
}

std::int32_t StripScriptBlocks(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return detail::StripScriptBlocksWith(buffer, detail::FastestTagFinder(),
                                       blocks_removed);
}

}  // namespace pagewash
