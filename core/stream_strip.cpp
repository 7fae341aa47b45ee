#include "core/stream_strip.h"

#include <cstring>

#include "core/ascii.h"

namespace pagewash {
namespace {

constexpr std::string_view kOpening = "<script";
constexpr std::string_view kClosing = "</script>";

// How many bytes of `tag` a text ends with after `byte`, given that it
// ended with `matched` of them before. '<' begins each tag and stands
// nowhere else in it, so a mismatch starts over at that byte alone.
int Advance(std::string_view tag, int matched, char byte) {
  if (ascii::ToLower(byte) == tag[static_cast<std::size_t>(matched)]) return matched + 1;
  return byte == '<' ? 1 : 0;
}

// The partial opening tag that `tail` ends with, as Advance would have
// counted it: the bytes from its last '<', when they begin "<script".
int TrailingOpening(const std::string& tail) {
  const std::size_t lt = tail.rfind('<');
  if (lt == std::string::npos || tail.size() - lt >= kOpening.size()) return 0;
  for (std::size_t k = lt; k < tail.size(); ++k) {
    if (ascii::ToLower(tail[k]) != kOpening[k - lt]) return 0;
  }
  return static_cast<int>(tail.size() - lt);
}

// Outside a block: the result grows by `byte`. Bytes leave once the result
// no longer ends in a partial opening tag, since no cut can reach them then.
void TakeResultByte(StreamStripper& s, char byte, std::string& out) {
  s.opening_matched = Advance(kOpening, s.opening_matched, byte);
  if (s.opening_matched == 0) {
    out += s.tail;
    out += byte;
    s.tail.clear();
    return;
  }
  s.tail += byte;
  if (s.opening_matched == static_cast<int>(kOpening.size())) {
    s.in_block = true;
    s.opening_matched = 0;
    s.closing_matched = 0;
  }
}

// Inside a block: the first "</script>" ends it, and the block goes with
// both its tags. The result is then what came before the block, which may
// end in a partial opening tag that later bytes complete.
void TakeBlockByte(StreamStripper& s, char byte) {
  s.block += byte;
  s.closing_matched = Advance(kClosing, s.closing_matched, byte);
  if (s.closing_matched < static_cast<int>(kClosing.size())) return;
  s.bytes_removed += static_cast<std::int64_t>(kOpening.size() + s.block.size());
  ++s.blocks_removed;
  s.tail.resize(s.tail.size() - kOpening.size());
  s.block.clear();
  s.in_block = false;
  s.closing_matched = 0;
  s.opening_matched = TrailingOpening(s.tail);
}

}  // namespace

void FeedStreamStripper(StreamStripper& s, std::string_view piece, std::string& out) {
  std::size_t at = 0;
  while (at < piece.size()) {
    const bool searching = s.in_block ? s.closing_matched == 0 : s.opening_matched == 0;
    if (searching) {
      // Between tags only a '<' can begin one: pass over the bytes up to it
      // in one step, copying them to the result outside a block.
      const void* found = std::memchr(piece.data() + at, '<', piece.size() - at);
      const std::size_t lt =
          found == nullptr ? piece.size() : static_cast<const char*>(found) - piece.data();
      if (s.in_block) {
        s.block.append(piece.substr(at, lt - at));
      } else {
        out += s.tail;
        s.tail.clear();
        out.append(piece.substr(at, lt - at));
      }
      at = lt;
      if (at == piece.size()) break;
    }
    if (s.in_block) {
      TakeBlockByte(s, piece[at]);
    } else {
      TakeResultByte(s, piece[at], out);
    }
    ++at;
  }
}

void FinishStreamStripper(StreamStripper& s, std::string& out) {
  out += s.tail;
  out += s.block;
  s.tail.clear();
  s.block.clear();
  s.in_block = false;
  s.opening_matched = 0;
  s.closing_matched = 0;
}

std::size_t HeldBytes(const StreamStripper& s) { return s.tail.size() + s.block.size(); }

}  // namespace pagewash
