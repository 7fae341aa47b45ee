#pragma once

// The one forward pass of script removal, written once over a search policy
// so that each kernel (scalar, SSE2, AVX2) inlines its own searches into its
// own copy of the pass.
//
// Everything here has internal linkage on purpose: the AVX2 kernel's
// translation unit is compiled for AVX2, and a shared inline definition
// could otherwise be picked by the linker for the callers that must run on
// any x86-64 processor.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strip/content_buffer.h"
#include "core/strip/script_tags.h"

namespace pagewash::detail {
namespace {

// What a search looks for: the tag's bytes, which of them are letters (so
// either case matches), and which three bytes the vector kernels test first.
struct OpeningProbe {
  static constexpr std::size_t kLength = 7;
  static constexpr unsigned char Byte(std::size_t k) {
    return static_cast<unsigned char>(kOpeningTagText[k]);
  }
  static constexpr bool IsLetter(std::size_t k) { return k >= 1; }
};

struct ClosingProbe {
  static constexpr std::size_t kLength = 9;
  static constexpr unsigned char Byte(std::size_t k) {
    return static_cast<unsigned char>(kClosingTagText[k]);
  }
  static constexpr bool IsLetter(std::size_t k) { return k >= 2 && k <= 7; }
};

// Either case of a letter folds to its lower case by setting bit 0x20; no
// other byte folds onto a lower-case ASCII letter that way but the upper
// case one, so for the tags' letters this is an exact test.
template <class Probe>
inline bool TagAt(const unsigned char* at) {
  for (std::size_t k = 0; k < Probe::kLength; ++k) {
    const unsigned char byte = Probe::IsLetter(k) ? (at[k] | 0x20) : at[k];
    if (byte != Probe::Byte(k)) return false;
  }
  return true;
}

// Every tag starts with "<": memchr skips to each one and the tag is tested
// there. Returns the first match at or after `from` lying wholly inside
// [0, length), or `length`.
template <class Probe>
inline std::size_t FindScalar(const unsigned char* bytes, std::size_t from,
                              std::size_t length) {
  if (length < Probe::kLength) return length;
  const std::size_t last_start = length - Probe::kLength;
  for (std::size_t at = from; at <= last_start; ++at) {
    const void* hit = std::memchr(bytes + at, '<', last_start - at + 1);
    if (hit == nullptr) return length;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
    if (TagAt<Probe>(bytes + at)) return at;
  }
  return length;
}

// The scalar twin of the vector searches.
struct ScalarSearch {
  static std::size_t FindOpening(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    return FindScalar<OpeningProbe>(bytes, from, length);
  }
  static std::size_t FindClosing(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    return FindScalar<ClosingProbe>(bytes, from, length);
  }
  static std::size_t MoveToOpening(unsigned char* bytes, std::size_t from,
                                   std::size_t length, std::size_t to) {
    const std::size_t opening = FindOpening(bytes, from, length);
    std::memmove(bytes + to, bytes + from, opening - from);
    return opening;
  }
};

// After a cut, the last bytes already kept and the first bytes still to read
// stand next to each other for the first time and may together spell an
// opening tag beginning up to six bytes back. `kept_end` points just past
// the kept part, of which `kept_count` bytes may be looked at (at most the
// six that matter); `rest` begins the rest, `rest_count` bytes long.
// Returns how many of the tag's bytes lie in the kept part (1 to 6), trying
// the earliest start first, or 0.
inline std::size_t JoinedAcross(const unsigned char* kept_end, std::size_t kept_count,
                                const unsigned char* rest, std::size_t rest_count) {
  constexpr std::size_t kMostInKept = OpeningProbe::kLength - 1;
  const std::size_t first = kept_count < kMostInKept ? kept_count : kMostInKept;
  for (std::size_t in_kept = first; in_kept >= 1; --in_kept) {
    if (*(kept_end - in_kept) != '<') continue;
    if (OpeningProbe::kLength - in_kept > rest_count) continue;
    bool matches = true;
    for (std::size_t k = 1; k < OpeningProbe::kLength && matches; ++k) {
      const unsigned char byte = k < in_kept ? *(kept_end - (in_kept - k))
                                             : rest[k - in_kept];
      matches = (byte | 0x20) == OpeningProbe::Byte(k);
    }
    if (matches) return in_kept;
  }
  return 0;
}

// The same where the kept part and the rest lie in one block: the kept part
// ends at `kept_end`, the rest runs from `rest_begin` to `length`.
inline std::size_t JoinedOpeningTag(const unsigned char* bytes, std::size_t kept_end,
                                    std::size_t rest_begin, std::size_t length) {
  return JoinedAcross(bytes + kept_end, kept_end, bytes + rest_begin, length - rest_begin);
}

// One forward pass with two cursors over the same block: bytes before `kept`
// are the result so far, bytes from `next` on are still untouched content.
// This yields exactly what repeating "cut the first block, then search again
// from the start" yields: the kept part never holds a whole opening tag, so
// the first opening tag of the content as it would stand after each cut is
// either one joined across the seam or the first one in the untouched rest.
template <class Search>
std::int32_t StripPass(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  std::int64_t blocks = 0;
  if (blocks_removed) *blocks_removed = 0;
  if (buffer.length <= 0) return buffer.length;
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(buffer.bytes);
  const std::size_t length = static_cast<std::size_t>(buffer.length);

  // Until the first cut nothing moves: search only.
  std::size_t opening = Search::FindOpening(bytes, 0, length);
  std::size_t kept = opening;
  std::size_t next = opening;
  if (opening != length) {
    // The opening tag in hand: its first `in_kept` bytes end the kept part
    // (when a cut joined it), the others end at `tag_end` in the rest.
    std::size_t in_kept = 0;
    std::size_t tag_end = opening + OpeningProbe::kLength;
    for (;;) {
      // A joined tag's bytes in the rest are letters, never a "<", so no
      // closing tag begins among them.
      const std::size_t closing = Search::FindClosing(bytes, tag_end, length);
      if (closing == length) break;  // unclosed: it and all after it remain
      ++blocks;
      kept -= in_kept;
      next = closing + ClosingProbe::kLength;
      in_kept = JoinedOpeningTag(bytes, kept, next, length);
      if (in_kept != 0) {
        tag_end = next + (OpeningProbe::kLength - in_kept);
        continue;
      }
      opening = Search::MoveToOpening(bytes, next, length, kept);
      // The bytes before the opening tag now stand at the end of the kept part.
      kept += opening - next;
      next = opening;
      if (opening == length) break;
      tag_end = opening + OpeningProbe::kLength;
    }
  }

  if (kept != next) std::memmove(bytes + kept, bytes + next, length - next);
  kept += length - next;
  buffer.length = static_cast<std::int32_t>(kept);
  if (blocks_removed) *blocks_removed = blocks;
  return buffer.length;
}

}  // namespace
}  // namespace pagewash::detail
