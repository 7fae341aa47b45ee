#pragma once

// The search kernels behind StripScriptBlocks. Internal to the core; the
// tests and the benchmarks use it to run every kernel on the same inputs.

#include <cstdint>

#include "core/strip/content_buffer.h"

namespace pagewash::detail {

// One whole removal pass built on one kind of search. Each kernel gives the
// same result, byte for byte.
struct StripKernel {
  using Pass = std::int32_t (*)(ContentBuffer& buffer, std::int64_t* blocks_removed);
  const char* name;
  Pass strip;
};

const StripKernel& ScalarKernel();
// nullptr where the build or the processor does not offer the instructions.
const StripKernel* Sse2Kernel();
const StripKernel* Avx2Kernel();
// Whether this processor runs AVX2 instructions; false where the compiler
// cannot ask. Every AVX2 pass is chosen behind this one test.
bool ProcessorHasAvx2();
// The fastest kernel that this processor runs, chosen once.
const StripKernel& FastestKernel();

// `blocks_removed`, when given, receives the number of blocks cut out.
std::int32_t StripScriptBlocksWith(ContentBuffer& buffer, const StripKernel& kernel,
                                   std::int64_t* blocks_removed = nullptr);

// The AVX2 pass, built in a translation unit of its own with AVX2 enabled;
// nullptr when the build has none. Call only where the processor has AVX2.
StripKernel::Pass Avx2StripFunction();

}  // namespace pagewash::detail
