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

#include "core/block_selection.h"
#include "core/content_buffer.h"
#include "core/kept_ranges.h"

namespace pagewash {

// How many of a block's first bytes a listing carries, for showing it.
constexpr std::size_t kBlockHeadBytes = 64;

// One block the scan met, removed or kept, in the coordinates of the
// content as it was before anything was cut. A plain record with nothing
// to release.
struct BlockSpan {
  // The block's first byte, and its extent from there through the last byte
  // of its closing tag. A block whose opening tag a cut joined together
  // encloses the blocks cut before it, so that cutting every removed
  // block's extent (their union) from the content gives the result.
  std::uint32_t offset = 0;
  std::uint32_t extent = 0;
  // The block's own bytes, as they were judged: its extent less the blocks
  // it encloses. sha256 and head are of these bytes.
  std::uint32_t size = 0;
  std::uint32_t line = 0;    // of the first byte, from 1
  std::uint32_t column = 0;  // bytes from the line's start, from 1
  bool kept = false;
  unsigned char sha256[32] = {};
  std::uint8_t head_size = 0;
  char head[kBlockHeadBytes] = {};
};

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
