// The AVX2 kernel. This file alone is compiled with AVX2 enabled; nothing in
// it runs unless the processor reports AVX2 (see Avx2Kernel).
#include "core/tag_search.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "core/strip_pass.h"
#include "core/vector_search.h"
#endif

namespace pagewash::detail {

#if defined(__AVX2__)
namespace {

// The 32-byte counterpart of Sse2Ops, handed to VectorPass as its policy, so member names and
// meanings have to stay in step.
struct Avx2Ops {
  using Vec = __m256i;
  static constexpr std::size_t kWidth = 32;
  static Vec Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(unsigned char* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // `p` must be 32-byte aligned, or the instruction faults; these stores are weakly ordered until
  // Fence.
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
  // Bit k is the top bit of byte k: a match in byte 5 alone gives 0x20.
  static std::uint32_t Mask(Vec v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  // testz gives 1 only when all bits are zero, so one set bit anywhere counts, whereas Sse2Ops
  // looks at the top bit of each byte. Compare results, all ones or all zeros per byte, answer
  // alike.
  static bool Any(Vec v) { return _mm256_testz_si256(v, v) == 0; }
};

std::int32_t StripAvx2(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return VectorPass<Avx2Ops>::Strip(buffer, blocks_removed);
}

}  // namespace

StripKernel::Pass Avx2StripFunction() { return StripAvx2; }
#else
StripKernel::Pass Avx2StripFunction() { return nullptr; }
#endif

}  // namespace pagewash::detail
