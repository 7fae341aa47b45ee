#pragma once

// Script removal over a stream that arrives in pieces of any size, with the
// result of StripScriptBlocks (strip.h) over the whole content: a block and
// either of its tags may span pieces, and a cut that joins the bytes around
// it into a new opening tag removes the block that tag opens.
//
// Bytes leave as soon as no later byte can change them. What is held back
// is the open block, from its "<script" on (it goes if a "</script>" comes,
// and stays whole if the content ends first), and the run of partial opening
// tags just before it ("<scr<s" ...) that a cut could join to what follows.
// So memory follows the longest block of the content, not its size, unless
// the caller sets an open block's bytes aside (SetOpenBlockAside) as they
// come.

#include <cstdint>
#include <string>
#include <string_view>

namespace pagewash {

struct StreamStripper {
  // Bytes of the result not handed out yet, all of them a run of partial
  // opening tags, or such a run and then a whole "<script" when in_block.
  std::string tail;
  bool in_block = false;
  std::string block;          // the raw bytes after the open block's "<script"
  int opening_matched = 0;    // bytes of "<script" that tail ends with
  int closing_matched = 0;    // bytes of "</script>" that block ends with
  std::int64_t block_set_aside = 0;  // bytes of the open block the caller holds
  std::int64_t blocks_removed = 0;
  std::int64_t bytes_removed = 0;
};

// Takes the next piece of the content and appends to `out` the bytes of
// the result that are now final.
void FeedStreamStripper(StreamStripper& stripper, std::string_view piece, std::string& out);

// The content has ended: the rest of the result is `out` (the bytes before
// an open block, and its "<script"), then the bytes set aside, then `after`
// (the rest of the open block). An open block was never closed, so it
// stays, as StripScriptBlocks leaves it.
void FinishStreamStripper(StreamStripper& stripper, std::string& out, std::string& after);

// For a caller that bounds its memory over an open block that may never
// close: appends the bytes the open block holds now to `into`, and drops
// them here. Should the block close, they go with it, and the caller drops
// its copy: blocks_removed has grown. Should the content end first, they
// belong between the two parts of FinishStreamStripper. Nothing happens
// outside a block.
void SetOpenBlockAside(StreamStripper& stripper, std::string& into);

}  // namespace pagewash
