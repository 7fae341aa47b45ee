/*
 * Wraps the scalar and SSE2 passes as kernels and chooses between them and the AVX2 pass at run
 * time. The vector accessors yield nullptr where their kernel cannot run, so the choice falls
 * through to scalar. It is made on first use and kept.
 */
#include "core/strip/strip_kernels.h"

#include "core/strip/strip_pass.h"

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
#define PAGEWASH_SSE2 1
#include "core/strip/sse2_ops.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash::detail {
namespace {

std::int32_t StripScalar(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return StripPass<ScalarSearch>(buffer, blocks_removed);
}

#if defined(PAGEWASH_SSE2)
std::int32_t StripSse2(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return VectorPass<Sse2Ops>::Strip(buffer, blocks_removed);
}

constexpr StripKernel kSse2{"sse2", StripSse2};
#endif

constexpr StripKernel kScalar{"scalar", StripScalar};

}  // namespace

bool ProcessorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // Fills in the processor data read below, in case this runs before static constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const StripKernel& ScalarKernel() { return kScalar; }

const StripKernel* Sse2Kernel() {
#if defined(PAGEWASH_SSE2)
  return &kSse2;
#else
  return nullptr;
#endif
}

const StripKernel* Avx2Kernel() {
  static const StripKernel kernel{"avx2", Avx2StripFunction()};
  // A null pass means the build has no AVX2 kernel; the processor is then not asked.
  static const bool usable = kernel.strip != nullptr && ProcessorHasAvx2();
  return usable ? &kernel : nullptr;
}

const StripKernel& FastestKernel() {
  // Without the explicit return type the lambda would return a copy of the kernel.
  static const StripKernel& fastest = []() -> const StripKernel& {
    if (const StripKernel* avx2 = Avx2Kernel()) return *avx2;
    if (const StripKernel* sse2 = Sse2Kernel()) return *sse2;
    return ScalarKernel();
  }();
  return fastest;
}

std::int32_t StripScriptBlocksWith(ContentBuffer& buffer, const StripKernel& kernel,
                                   std::int64_t* blocks_removed) {
  return kernel.strip(buffer, blocks_removed);
}

}  // namespace pagewash::detail
