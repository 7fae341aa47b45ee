#include "core/strip/stream_strip.h"

#include <cstring>

#include "core/strip/script_tags.h"
#include "core/text/ascii.h"

namespace pagewash {
namespace {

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
  if (lt == std::string::npos || tail.size() - lt >= kOpeningTag.size()) return 0;
  for (std::size_t k = lt; k < tail.size(); ++k) {
    if (ascii::ToLower(tail[k]) != kOpeningTag[k - lt]) return 0;
  }
  return static_cast<int>(tail.size() - lt);
}

// Outside a block: the result grows by `byte`. Bytes leave once the result
// no longer ends in a partial opening tag, since no cut can reach them then.
void TakeResultByte(StreamStripper& s, char byte, std::string& out) {
  s.opening_matched = Advance(kOpeningTag, s.opening_matched, byte);
  if (s.opening_matched == 0) {
    out += s.tail;
    out += byte;
    s.tail.clear();
    return;
  }
  s.tail += byte;
  if (s.opening_matched == static_cast<int>(kOpeningTag.size())) {
    s.in_block = true;
    s.opening_matched = 0;
    s.closing_matched = 0;
  }
}

// The block's "</script>" has come: the block goes with both its tags. The
// result is then what came before the block, which may end in a partial
// opening tag that later bytes complete.
void CloseBlock(StreamStripper& s) {
  s.bytes_removed +=
      static_cast<std::int64_t>(kOpeningTag.size() + s.block.size()) + s.block_set_aside;
  s.block_set_aside = 0;
  ++s.blocks_removed;
  s.tail.resize(s.tail.size() - kOpeningTag.size());
  s.block.clear();
  s.in_block = false;
  s.closing_matched = 0;
  s.opening_matched = TrailingOpening(s.tail);
}

// Inside a block: the first "</script>" ends it.
void TakeBlockByte(StreamStripper& s, char byte) {
  s.block += byte;
  s.closing_matched = Advance(kClosingTag, s.closing_matched, byte);
  if (s.closing_matched == static_cast<int>(kClosingTag.size())) CloseBlock(s);
}

// How many bytes of `tag` stand at `at`, up to a mismatch or the end.
std::size_t MatchLength(std::string_view tag, std::string_view text, std::size_t at) {
  std::size_t k = 0;
  while (k < tag.size() && at + k < text.size() && ascii::ToLower(text[at + k]) == tag[k]) ++k;
  return k;
}

std::size_t NextLessThan(std::string_view piece, std::size_t at) {
  const void* found = std::memchr(piece.data() + at, '<', piece.size() - at);
  return found == nullptr ? piece.size() : static_cast<const char*>(found) - piece.data();
}

// Outside a block with nothing held: the bytes up to the next opening tag
// are final and go out in one append. Returns where the byte-by-byte rules
// take over: after a whole "<script" (then in_block), or at a '<' that the
// piece cannot decide (a tag cut by its end, or a partial tag followed by
// another '<', which a later cut could join to what follows).
std::size_t ScanResult(StreamStripper& s, std::string_view piece, std::size_t at,
                       std::string& out) {
  const std::size_t run = at;
  while (true) {
    const std::size_t lt = NextLessThan(piece, at);
    if (lt == piece.size()) {
      out.append(piece.substr(run));
      return lt;
    }
    const std::size_t matched = MatchLength(kOpeningTag, piece, lt);
    if (matched == kOpeningTag.size()) {
      out.append(piece.substr(run, lt - run));
      // Nothing was held before it, so a cut of this block joins nothing.
      s.tail.assign(piece.substr(lt, matched));
      s.in_block = true;
      s.closing_matched = 0;
      return lt + matched;
    }
    if (lt + matched == piece.size() || piece[lt + matched] == '<') {
      out.append(piece.substr(run, lt - run));
      return lt;
    }
    at = lt + matched + 1;
  }
}

// Inside a block with no partial closing tag pending: up to the block's
// "</script>", which removes it, or to the end of the piece, whose bytes the
// block keeps in case it never closes. Returns where to go on.
std::size_t ScanBlock(StreamStripper& s, std::string_view piece, std::size_t at) {
  const std::size_t run = at;
  while (true) {
    const std::size_t lt = NextLessThan(piece, at);
    const std::size_t matched = lt == piece.size() ? 0 : MatchLength(kClosingTag, piece, lt);
    if (matched == kClosingTag.size()) {
      // Bytes of this piece that the block removes need not be held first.
      s.bytes_removed += static_cast<std::int64_t>(lt + matched - run);
      CloseBlock(s);
      return lt + matched;
    }
    if (lt + matched == piece.size()) {
      // The piece ends, maybe inside a closing tag: its bytes go one by one.
      s.block.append(piece.substr(run, lt - run));
      return lt;
    }
    at = piece[lt + matched] == '<' ? lt + matched : lt + matched + 1;
  }
}

}  // namespace

void FeedStreamStripper(StreamStripper& s, std::string_view piece, std::string& out) {
  std::size_t at = 0;
  while (at < piece.size()) {
    const std::size_t was = at;
    if (!s.in_block && s.opening_matched == 0) {
      out += s.tail;
      s.tail.clear();
      at = ScanResult(s, piece, at, out);
    } else if (s.in_block && s.closing_matched == 0) {
      at = ScanBlock(s, piece, at);
    }
    // Where a scan stopped without taking a byte, the rules go byte by byte.
    if (at == was && at < piece.size()) {
      if (s.in_block) {
        TakeBlockByte(s, piece[at]);
      } else {
        TakeResultByte(s, piece[at], out);
      }
      ++at;
    }
  }
}

void FinishStreamStripper(StreamStripper& s, std::string& out, std::string& after) {
  out += s.tail;
  after += s.block;
  s.tail.clear();
  s.block.clear();
  s.block_set_aside = 0;
  s.in_block = false;
  s.opening_matched = 0;
  s.closing_matched = 0;
}

void SetOpenBlockAside(StreamStripper& s, std::string& into) {
  if (!s.in_block) return;
  s.block_set_aside += static_cast<std::int64_t>(s.block.size());
  // Handing over the buffer itself spares a copy of what may be megabytes.
  if (into.empty()) {
    into.swap(s.block);
  } else {
    into += s.block;
  }
  s.block.clear();
}

}  // namespace pagewash
