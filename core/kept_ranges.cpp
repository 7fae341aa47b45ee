/*
 * Runs the kept-ranges scan with the fastest search that the build and the processor offer. One
 * pass template is instantiated per search and wrapped in a kernel, a name with a function
 * pointer, so that callers use them all alike. FindKeptRanges goes through the kernel that its
 * first call chose, which then stays for the life of the process.
 */
#include "core/kept_ranges.h"

#include "core/kept_ranges_pass.h"
#include "core/strip_pass.h"
#include "core/tag_search.h"

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
#define PAGEWASH_SSE2 1
#include "core/sse2_ops.h"
#include "core/vector_search.h"
#endif

namespace pagewash {
namespace detail {
namespace {

bool FindScalarRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                      KeptRanges& kept) {
  return KeptRangesPass<ScalarSearch>(bytes, length, most_ranges, kept);
}

constexpr RangeKernel kScalarRanges{"scalar", FindScalarRanges};

#if defined(PAGEWASH_SSE2)
bool FindSse2Ranges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return KeptRangesPass<VectorFind<Sse2Ops>>(bytes, length, most_ranges, kept);
}

constexpr RangeKernel kSse2Ranges{"sse2", FindSse2Ranges};
#endif

const RangeKernel& FastestRangeKernel() {
  // A null kernel passes the choice on: x86-64 without AVX2 ends at SSE2, a build with neither at
  // scalar. The reference stays valid because the kernels have static storage.
  static const RangeKernel& fastest = []() -> const RangeKernel& {
    if (const RangeKernel* avx2 = Avx2RangeKernel()) return *avx2;
    if (const RangeKernel* sse2 = Sse2RangeKernel()) return *sse2;
    return ScalarRangeKernel();
  }();
  return fastest;
}

}  // namespace

const RangeKernel& ScalarRangeKernel() { return kScalarRanges; }

const RangeKernel* Sse2RangeKernel() {
#if defined(PAGEWASH_SSE2)
  return &kSse2Ranges;
#else
  return nullptr;
#endif
}

// Where the AVX2 pass in place runs, so does this: one translation unit,
// one test of the processor.
const RangeKernel* Avx2RangeKernel() {
  static const RangeKernel kernel{"avx2", Avx2KeptRangesFunction()};
  // Reads `kernel`, so it must come after it; a null `find` means the build has no AVX2 pass.
  static const bool usable = kernel.find != nullptr && Avx2Kernel() != nullptr;
  return usable ? &kernel : nullptr;
}

}  // namespace detail

bool FindKeptRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return detail::FastestRangeKernel().find(bytes, length, most_ranges, kept);
}

}  // namespace pagewash
