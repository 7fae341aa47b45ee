#include "core/strip/block_selection.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pagewash {
namespace {

#if defined(__GLIBC__)
// Linear in the bytes whatever the text.
bool FoundSlowly(const char* bytes, std::size_t size, std::string_view text) {
  return ::memmem(bytes, size, text.data(), text.size()) != nullptr;
}
#else
// Each candidate first byte compared in full: linear for a text of fixed
// length.
bool FoundSlowly(const char* bytes, std::size_t size, std::string_view text) {
  if (text.size() > size) return false;
  const char* at = bytes;
  const char* const last = bytes + (size - text.size());
  while (at <= last) {
    const void* hit = std::memchr(at, text[0], static_cast<std::size_t>(last - at) + 1);
    if (hit == nullptr) return false;
    at = static_cast<const char*>(hit);
    if (std::memcmp(at, text.data(), text.size()) == 0) return true;
    ++at;
  }
  return false;
}
#endif

// Whether `text` stands in `bytes`. Sixteen places at a time are tested for
// the text's first and last byte together, and only where both stand is
// the rest compared: ordinary content passes few places, so this runs at
// the speed of the loads. Content made to pass many (a text like "a...a"
// among runs of "a") would make the comparisons add up; past a bound on
// them the rest goes to the slower search that is linear whatever the text.
bool FoundIn(std::string_view bytes, std::string_view text) {
  const std::size_t size = bytes.size();
  const std::size_t length = text.size();
  if (length == 0) return true;
  if (length > size) return false;
  if (length == 1) return std::memchr(bytes.data(), text[0], size) != nullptr;
  const char* const p = bytes.data();
  const std::size_t starts = size - length + 1;  // places where the text may begin
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(text[0]);
  const __m128i last = _mm_set1_epi8(text[length - 1]);
  std::size_t compared = 0;
  const std::size_t most_compared = 64 + starts / 16;
  // The last sixteen places are tested as one more group, overlapping the
  // one before, rather than one by one.
  for (bool last_group = false; at + 16 <= starts || (!last_group && starts >= 16 && at < starts);
       at += 16) {
    if (at + 16 > starts) {
      at = starts - 16;
      last_group = true;
    }
    // The second load ends at p[at + length + 14], within the bytes.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + length - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(p + at + k + 1, text.data() + 1, length - 2) == 0) return true;
      mask &= mask - 1;
      if (++compared > most_compared) return FoundSlowly(p + at, size - at, text);
    }
    if (last_group) return false;
  }
#endif
  for (; at < starts; ++at) {
    if (p[at] == text[0] && p[at + length - 1] == text[length - 1] &&
        std::memcmp(p + at + 1, text.data() + 1, length - 2) == 0) {
      return true;
    }
  }
  return false;
}

// Whether `text` begins at `start` of the head and runs on into the rest.
bool StandsFrom(BlockBytes block, std::size_t start, std::string_view text) {
  const std::size_t in_head = block.head.size() - start;
  if (text.size() <= in_head) return block.head.compare(start, text.size(), text) == 0;
  if (block.head.compare(start, in_head, text.substr(0, in_head)) != 0) return false;
  const std::string_view after = text.substr(in_head);
  return after.size() <= block.rest.size() && block.rest.substr(0, after.size()) == after;
}

bool ContainsAny(BlockBytes block, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (BlockContains(block, text)) return true;
  }
  return false;
}

}  // namespace

bool SelectionInUse(const BlockSelection& selection) {
  return !selection.only_containing.empty() || !selection.keep_containing.empty();
}

bool BlockContains(BlockBytes block, std::string_view text) {
  for (std::size_t start = 0; start < block.head.size(); ++start) {
    if (StandsFrom(block, start, text)) return true;
  }
  return FoundIn(block.rest, text);
}

bool RemovesBlock(const BlockSelection& selection, BlockBytes block) {
  if (ContainsAny(block, selection.keep_containing)) return false;
  return selection.only_containing.empty() || ContainsAny(block, selection.only_containing);
}

}  // namespace pagewash
