// The AVX2 kernel. This file, selected_blocks_avx2.cpp and
// kept_ranges_avx2.cpp alone are compiled with AVX2 enabled; nothing in
// them runs unless the processor reports AVX2 (see Avx2Kernel).
#include "core/strip/strip_kernels.h"

#if defined(__AVX2__)
#include "core/strip/avx2_ops.h"
#include "core/strip/strip_pass.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash::detail {

#if defined(__AVX2__)
namespace {

std::int32_t StripAvx2(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return VectorPass<Avx2Ops>::Strip(buffer, blocks_removed);
}

}  // namespace

StripKernel::Pass Avx2StripFunction() { return StripAvx2; }
#else
StripKernel::Pass Avx2StripFunction() { return nullptr; }
#endif

}  // namespace pagewash::detail
