// The AVX2 kernels: the pass in place and the search for kept ranges. This
// file and selected_blocks_avx2.cpp alone are compiled with AVX2 enabled;
// nothing in them runs unless the processor reports AVX2 (see Avx2Kernel).
#include "core/kept_ranges.h"
#include "core/tag_search.h"

#if defined(__AVX2__)
#include "core/avx2_ops.h"
#include "core/kept_ranges_pass.h"
#include "core/strip_pass.h"
#include "core/vector_search.h"
#endif

namespace pagewash::detail {

#if defined(__AVX2__)
namespace {

std::int32_t StripAvx2(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return VectorPass<Avx2Ops>::Strip(buffer, blocks_removed);
}

bool FindAvx2Ranges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return KeptRangesPass<VectorFind<Avx2Ops>>(bytes, length, most_ranges, kept);
}

}  // namespace

StripKernel::Pass Avx2StripFunction() { return StripAvx2; }
RangeKernel::Find Avx2KeptRangesFunction() { return FindAvx2Ranges; }
#else
StripKernel::Pass Avx2StripFunction() { return nullptr; }
RangeKernel::Find Avx2KeptRangesFunction() { return nullptr; }
#endif

}  // namespace pagewash::detail
