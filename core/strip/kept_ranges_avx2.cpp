// The search for kept ranges with the AVX2 searches; compiled with AVX2
// enabled, and run only where the processor reports it (see
// Avx2RangeKernel).
#include "core/strip/kept_ranges.h"

#if defined(__AVX2__)
#include "core/strip/avx2_ops.h"
#include "core/strip/kept_ranges_pass.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash::detail {

#if defined(__AVX2__)
namespace {

bool FindAvx2Ranges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return KeptRangesPass<VectorFind<Avx2Ops>>(bytes, length, most_ranges, kept);
}

}  // namespace

RangeKernel::Find Avx2KeptRangesFunction() { return FindAvx2Ranges; }
#else
RangeKernel::Find Avx2KeptRangesFunction() { return nullptr; }
#endif

}  // namespace pagewash::detail
