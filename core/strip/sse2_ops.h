#pragma once

// The vector operations of the SSE2 kernels (core/strip/vector_search.h), which
// every x86-64 processor runs. Internal linkage, for the reason given in
// core/strip_pass.h.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace pagewash::detail {
namespace {

struct Sse2Ops {
  using Vec = __m128i;
  static constexpr std::size_t kWidth = 16;
  static Vec Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(unsigned char* p, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // `p` aligned to kWidth. Bypasses the cache; Fence orders it.
  static void StoreStreaming(unsigned char* p, Vec v) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static void Fence() { _mm_sfence(); }
  // Only a hint: never faults, wherever it points.
  static void Prefetch(const unsigned char* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  }
  static Vec Splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  static Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }  // ~a & b
  static std::uint32_t Mask(Vec v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
  static bool Any(Vec v) { return _mm_movemask_epi8(v) != 0; }
};

}  // namespace
}  // namespace pagewash::detail
