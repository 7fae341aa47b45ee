#pragma once

// Which script blocks a removal takes. A block is judged on its own bytes,
// from its "<script" through its "</script>", as grep -F would: a text is
// contained when its bytes stand in the block's bytes exactly, no case
// folded and no byte special.

#include <string>
#include <string_view>
#include <vector>

namespace pagewash {

struct BlockSelection {
  // When not empty, a block goes only if it contains one of these.
  std::vector<std::string> only_containing;
  // A block that contains one of these stays, whatever the list above says.
  std::vector<std::string> keep_containing;
};

// False for the selection that takes every block.
bool SelectionInUse(const BlockSelection& selection);

// A block's bytes as the scan holds them: the first bytes of an opening tag
// that a cut joined to what follows it (at most six, else empty), and the
// rest of the block, which lies in one piece.
struct BlockBytes {
  std::string_view head;
  std::string_view rest;
};

// True when `text` stands anywhere in head followed by rest, also across
// the two.
bool BlockContains(BlockBytes block, std::string_view text);

bool RemovesBlock(const BlockSelection& selection, BlockBytes block);

}  // namespace pagewash
