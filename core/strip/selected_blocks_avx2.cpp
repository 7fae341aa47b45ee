// The chosen removal in place with the AVX2 searches; compiled with AVX2
// enabled, and run only where the processor reports it (see
// core/strip/selected_blocks.cpp).
#include "core/strip/selected_pass.h"

#if defined(__AVX2__)
#include "core/strip/avx2_ops.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash::detail {

#if defined(__AVX2__)
namespace {

std::size_t SelectInPlaceAvx2(unsigned char* bytes, std::size_t length,
                              const BlockSelection& selection, ScanCounts& counts) {
  InPlaceKept<Avx2Ops> sink{bytes};
  counts = SelectPass<VectorFind<Avx2Ops>>(bytes, length, selection, sink, nullptr);
  return sink.out;
}

}  // namespace

InPlaceSelect Avx2InPlaceSelect() { return SelectInPlaceAvx2; }
#else
InPlaceSelect Avx2InPlaceSelect() { return nullptr; }
#endif

}  // namespace pagewash::detail
