/*
 * Forwards both public entry points to the fastest kernel's pass; the form without a count passes
 * nullptr.
 */
#include "core/strip/strip.h"

#include "core/strip/strip_kernels.h"

namespace pagewash {

std::int32_t StripScriptBlocks(ContentBuffer& buffer) {
  return detail::FastestKernel().strip(buffer, nullptr);
}

std::int32_t StripScriptBlocks(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return detail::FastestKernel().strip(buffer, blocks_removed);
}

}  // namespace pagewash
