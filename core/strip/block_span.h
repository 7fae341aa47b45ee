#pragma once

// What a listing of a content's script blocks says about each one.

#include <cstddef>
#include <cstdint>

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

}  // namespace pagewash
