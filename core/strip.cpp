/*
 * Hands both public forms of script removal to the kernel that FastestKernel picks, which edits
 * the buffer in place.
 */
#include "core/strip.h"

#include "core/tag_search.h"

namespace pagewash {

std::int32_t StripScriptBlocks(ContentBuffer& buffer) {
  return detail::FastestKernel().strip(buffer, nullptr);
}

std::int32_t StripScriptBlocks(ContentBuffer& buffer, std::int64_t* blocks_removed) {
  return detail::FastestKernel().strip(buffer, blocks_removed);
}

}  // namespace pagewash
