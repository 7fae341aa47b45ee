#pragma once

// Script removal that takes only the blocks a selection chooses, and that
// can list every block it met. The rule: scan as StripScriptBlocks does
// (the first opening tag, the first closing tag after it, a cut that joins
// the bytes around it into a new opening tag opens the next block), judge
// each block on its own bytes, and when a block is kept go on after its
// closing tag. With the selection that takes every block the result is
// StripScriptBlocks' own.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/strip/block_selection.h"
#include "core/strip/block_span.h"
#include "core/strip/content_buffer.h"
#include "core/strip/kept_ranges.h"

namespace pagewash {

// Fills `kept` with the ranges of `bytes` [0, length) that the selection
// leaves, in order, and counts the blocks removed and kept. With `spans`,
// also appends a record for every block met, in the order of their offsets.
// Never reads at or past `length`; `length` is below 2^31.
void FindSelectedRanges(const char* bytes, std::size_t length, const BlockSelection& selection,
                        KeptRanges& kept, std::vector<BlockSpan>* spans);

// The same in place: the content becomes what the selection leaves of it.
// Sets buffer.length to the new length and returns it. Takes memory for the
// list of ranges (one per removed block at most) while it works.
std::int32_t StripSelectedBlocks(ContentBuffer& buffer, const BlockSelection& selection,
                                 std::int64_t* blocks_removed, std::int64_t* blocks_kept,
                                 std::vector<BlockSpan>* spans);

}  // namespace pagewash
