#pragma once

// The vector operations of the AVX2 kernels (core/strip/vector_search.h), for the
// files compiled with AVX2 enabled only; nothing built from them runs
// unless the processor reports AVX2. Internal linkage, for the reason given
// in core/strip_pass.h.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace pagewash::detail {
namespace {

struct Avx2Ops {
  using Vec = __m256i;
  static constexpr std::size_t kWidth = 32;
  static Vec Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(unsigned char* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static void StoreStreaming(unsigned char* p, Vec v) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static void Fence() { _mm_sfence(); }
  static void Prefetch(const unsigned char* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  }
  static Vec Splat(unsigned char byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  static Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static std::uint32_t Mask(Vec v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  static bool Any(Vec v) { return _mm256_testz_si256(v, v) == 0; }
};

}  // namespace
}  // namespace pagewash::detail
