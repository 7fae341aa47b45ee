#pragma once

#include <cstdint>

#include "core/strip/content_buffer.h"

namespace pagewash {

// Cuts every span from "<script" (letters in any ASCII case) through the next
// "</script>" out of the content, in place, and repeats while a cut joins the
// bytes around it into a new block. Bytes from the new length to the old one
// are no longer content and hold whatever the moves left there. Sets
// buffer.length to the new length and returns it.
// Linear in the length; allocates nothing; never reads at or beyond length.
std::int32_t StripScriptBlocks(ContentBuffer& buffer);

// The same, also counting the blocks it cut out into `*blocks_removed`.
std::int32_t StripScriptBlocks(ContentBuffer& buffer, std::int64_t* blocks_removed);

}  // namespace pagewash
