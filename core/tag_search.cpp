/*
 * Finds the opening and closing script tags in raw bytes, matching ASCII letters in either case,
 * and can slide the bytes it passes down in the same sweep. The search exists in scalar, SSE2 and
 * AVX2 forms, each offered as a table of function pointers. A vector form filters a block of
 * positions at once and leaves the tail to the next narrower form, AVX2 to SSE2 to scalar. A match
 * counts only once the exact tag test confirms it, so the forms agree on the position.
 */
#include "core/tag_search.h"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
#define PAGEWASH_X86 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>  // _BitScanForward
#endif
#if defined(__GNUC__)
#include <immintrin.h>
#define PAGEWASH_AVX2 1
#endif
#endif

namespace pagewash::detail {

// Reads seven bytes and does not look at an eighth, so a match may end exactly where the content
// ends.
bool OpeningTagAt(const unsigned char* at) {
  if (at[0] != '<') return false;
  for (std::size_t k = 1; k < kOpeningTagLength; ++k) {
    if (FoldByte(at[k]) != static_cast<unsigned char>(kOpeningTag[k])) return false;
  }
  return true;
}

bool ClosingTagAt(const unsigned char* at) {
  // The three bytes that have no case are compared directly, which leaves the loop the six letters
  // at 2 to 7. The ">" must follow the name at once, so a space before it means no match.
  if (at[0] != '<' || at[1] != '/' || at[8] != '>') return false;
  for (std::size_t k = 2; k < kClosingTagLength - 1; ++k) {
    if (FoldByte(at[k]) != static_cast<unsigned char>(kClosingTag[k])) return false;
  }
  return true;
}

namespace {

using TagTest = bool (*)(const unsigned char*);

// Every tag starts with "<": let memchr skip to each one and test it there.
std::size_t FindScalar(const unsigned char* bytes, std::size_t from,
                       std::size_t length, std::size_t tag_length,
                       TagTest tag_at) {
  // Without this test the unsigned subtraction below would wrap for content shorter than the tag.
  if (length < tag_length) return length;
  const std::size_t last_start = length - tag_length;
  for (std::size_t at = from; at <= last_start; ++at) {
    // The count includes last_start itself: with length 20 and a tag of 7, last_start is 13, and a
    // search from 4 covers the 10 positions 4 to 13.
    const void* hit = std::memchr(bytes + at, '<', last_start - at + 1);
    if (hit == nullptr) return length;
    // After a failed test the loop's increment resumes one byte past this "<".
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
    if (tag_at(bytes + at)) return at;
  }
  return length;
}

std::size_t FindOpeningScalar(const unsigned char* bytes, std::size_t from,
                              std::size_t length) {
  return FindScalar(bytes, from, length, kOpeningTagLength, OpeningTagAt);
}

std::size_t FindClosingScalar(const unsigned char* bytes, std::size_t from,
                              std::size_t length) {
  return FindScalar(bytes, from, length, kClosingTagLength, ClosingTagAt);
}

// Searches first, then moves everything passed in one memmove, which allows the overlap when `to`
// is close below `from`. Without a match the whole rest up to `length` moves. `from` must not
// exceed `length`, or the size would wrap.
std::size_t MoveToOpeningScalar(unsigned char* bytes, std::size_t from,
                                std::size_t length, std::size_t to) {
  const std::size_t opening = FindOpeningScalar(bytes, from, length);
  std::memmove(bytes + to, bytes + from, opening - from);
  return opening;
}

#if defined(PAGEWASH_X86)
// The vector kernels test three bytes of the tag at 16 or 32 positions at
// once ("<" and two later bytes, letters compared with their case bit set),
// then confirm each rare candidate with the exact test. Loads stay below
// `length`; the last few positions go to the scalar search.
//
// When moving, a block without a match is stored to its new place right
// after it was loaded. The store ends below the block's own start plus its
// width, since the target lies before the source, so it never overwrites a
// byte that a later load still needs. The block that holds the match is
// not stored whole: only its bytes before the match are moved.

inline int CountTrailingZeros(unsigned mask) {
#if defined(__GNUC__)
  // The result is undefined for a zero mask, so callers loop only while the mask is nonzero.
  return __builtin_ctz(mask);
#else
  unsigned long index;
  _BitScanForward(&index, mask);
  return static_cast<int>(index);
#endif
}

struct Probe {
  std::size_t second_offset;
  unsigned char second_byte;
  unsigned char second_case;  // 0x20 for a letter, so either case passes
  std::size_t third_offset;
  unsigned char third_byte;
  unsigned char third_case;
  std::size_t tag_length;
  TagTest tag_at;
};

// In both probes the third offset is the tag's last byte, 6 here and 8 below; the loop bounds rely
// on this. Setting 0x20 turns "S" (0x53) into "s" (0x73), and no other byte becomes "s" that way.
constexpr Probe kOpeningProbe{1, 's', 0x20, 6, 't', 0x20, kOpeningTagLength, OpeningTagAt};
// The case masks are zero because these bytes are not letters: with 0x20 set, the byte 0x0F would
// pass for "/".
constexpr Probe kClosingProbe{1, '/', 0x00, 8, '>', 0x00, kClosingTagLength, ClosingTagAt};

// Finishes a search that the vector loop left at `at`: the scalar search,
// and when moving, the bytes from `at` up to the match.
std::size_t FinishScalar(unsigned char* bytes, std::size_t from, std::size_t at,
                         std::size_t length, const Probe& probe, bool move,
                         std::size_t to) {
  const std::size_t found = FindScalar(bytes, at, length, probe.tag_length, probe.tag_at);
  // The bytes before `at` are already in place, so the target advances by the same distance.
  if (move) std::memmove(bytes + to + (at - from), bytes + at, found - at);
  return found;
}

template <bool kMove>
std::size_t FindSse2(unsigned char* bytes, std::size_t from, std::size_t length,
                     const Probe& probe, std::size_t to) {
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i second = _mm_set1_epi8(static_cast<char>(probe.second_byte));
  const __m128i second_case = _mm_set1_epi8(static_cast<char>(probe.second_case));
  const __m128i third = _mm_set1_epi8(static_cast<char>(probe.third_byte));
  const __m128i third_case = _mm_set1_epi8(static_cast<char>(probe.third_case));
  std::size_t at = from;
  // The furthest load ends at `at` + third_offset + 16, and a tag starting at the block's last
  // position ends there too, so the exact test also stays below `length`. For the opening tag and
  // length 40, blocks run at 0 and 16, and the scalar search starts at 32.
  for (; at + probe.third_offset + 16 <= length; at += 16) {
    unsigned char* p = bytes + at;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.second_offset)),
        second_case);
    const __m128i c = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.third_offset)),
        third_case);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a, lt), _mm_cmpeq_epi8(b, second)),
        _mm_cmpeq_epi8(c, third))));
    // Bit k stands for position `at` + k, so taking the lowest bit first yields the earliest
    // match.
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(CountTrailingZeros(mask));
      if (probe.tag_at(bytes + candidate)) {
        if (kMove) std::memmove(bytes + to + (at - from), p, candidate - at);
        return candidate;
      }
      // Clears the lowest set bit, the candidate that just failed: 0110 becomes 0100.
      mask &= mask - 1;
    }
    // Must follow the candidate tests: when `to` is less than a block below `from`, this store
    // overwrites part of the block they read.
    if (kMove) _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + to + (at - from)), a);
  }
  return FinishScalar(bytes, from, at, length, probe, kMove, to);
}

std::size_t FindOpeningSse2(const unsigned char* bytes, std::size_t from,
                            std::size_t length) {
  // The const_cast only fits the shared signature: with kMove false nothing is written and the
  // target 0 is unused.
  return FindSse2<false>(const_cast<unsigned char*>(bytes), from, length, kOpeningProbe, 0);
}

std::size_t FindClosingSse2(const unsigned char* bytes, std::size_t from,
                            std::size_t length) {
  return FindSse2<false>(const_cast<unsigned char*>(bytes), from, length, kClosingProbe, 0);
}

std::size_t MoveToOpeningSse2(unsigned char* bytes, std::size_t from,
                              std::size_t length, std::size_t to) {
  return FindSse2<true>(bytes, from, length, kOpeningProbe, to);
}

#if defined(PAGEWASH_AVX2)
// The target attribute allows AVX2 instructions in this function alone, without a build flag. It
// must run only on a processor that has them, which Avx2TagFinder checks before handing out its
// table.
template <bool kMove>
__attribute__((target("avx2"))) std::size_t FindAvx2(
    unsigned char* bytes, std::size_t from, std::size_t length,
    const Probe& probe, std::size_t to) {
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i second = _mm256_set1_epi8(static_cast<char>(probe.second_byte));
  const __m256i second_case = _mm256_set1_epi8(static_cast<char>(probe.second_case));
  const __m256i third = _mm256_set1_epi8(static_cast<char>(probe.third_byte));
  const __m256i third_case = _mm256_set1_epi8(static_cast<char>(probe.third_case));
  std::size_t at = from;
  for (; at + probe.third_offset + 32 <= length; at += 32) {
    unsigned char* p = bytes + at;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_or_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + probe.second_offset)),
        second_case);
    const __m256i c = _mm256_or_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + probe.third_offset)),
        third_case);
    // All 32 result bits are used, so the int may be negative; the cast keeps the bits for the
    // unsigned operations below.
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, lt), _mm256_cmpeq_epi8(b, second)),
        _mm256_cmpeq_epi8(c, third))));
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(CountTrailingZeros(mask));
      if (probe.tag_at(bytes + candidate)) {
        if (kMove) std::memmove(bytes + to + (at - from), p, candidate - at);
        return candidate;
      }
      mask &= mask - 1;
    }
    if (kMove) _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + to + (at - from)), a);
  }
  // FindSse2 measures its target from its own start, so the target shifts by what was already
  // moved: from 100, to 40 and `at` 164 give a target of 104. The rest holds at most one SSE2
  // block before the scalar search.
  const std::size_t moved = at - from;
  return kMove ? FindSse2<true>(bytes, at, length, probe, to + moved)
               : FindSse2<false>(bytes, at, length, probe, 0);
}

std::size_t FindOpeningAvx2(const unsigned char* bytes, std::size_t from,
                            std::size_t length) {
  return FindAvx2<false>(const_cast<unsigned char*>(bytes), from, length, kOpeningProbe, 0);
}

std::size_t FindClosingAvx2(const unsigned char* bytes, std::size_t from,
                            std::size_t length) {
  return FindAvx2<false>(const_cast<unsigned char*>(bytes), from, length, kClosingProbe, 0);
}

std::size_t MoveToOpeningAvx2(unsigned char* bytes, std::size_t from,
                              std::size_t length, std::size_t to) {
  return FindAvx2<true>(bytes, from, length, kOpeningProbe, to);
}
#endif  // PAGEWASH_AVX2
#endif  // PAGEWASH_X86

// The tables have static storage, so references and pointers to them stay valid throughout the
// program.
constexpr TagFinder kScalar{"scalar", FindOpeningScalar, FindClosingScalar,
                            MoveToOpeningScalar};
#if defined(PAGEWASH_X86)
constexpr TagFinder kSse2{"sse2", FindOpeningSse2, FindClosingSse2, MoveToOpeningSse2};
#endif
#if defined(PAGEWASH_AVX2)
constexpr TagFinder kAvx2{"avx2", FindOpeningAvx2, FindClosingAvx2, MoveToOpeningAvx2};
#endif

}  // namespace

const TagFinder& ScalarTagFinder() { return kScalar; }

const TagFinder* Sse2TagFinder() {
#if defined(PAGEWASH_X86)
  return &kSse2;
#else
  return nullptr;
#endif
}

const TagFinder* Avx2TagFinder() {
#if defined(PAGEWASH_AVX2)
  // Fills in the processor data that the next call reads, in case this runs before the runtime's
  // own constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const TagFinder& FastestTagFinder() {
  // Initialised on the first call, once even with several threads. The spelt-out return type makes
  // the lambda return the table itself, not a copy.
  static const TagFinder& fastest = [] () -> const TagFinder& {
    if (const TagFinder* avx2 = Avx2TagFinder()) return *avx2;
    if (const TagFinder* sse2 = Sse2TagFinder()) return *sse2;
    return ScalarTagFinder();
  }();
  return fastest;
}

}  // namespace pagewash::detail
