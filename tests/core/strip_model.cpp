/*
 * Reference implementations that the strip tests compare the real kernels with, plus their input
 * generator. Both models loop over the same tag search and erase one block per round from their
 * own copy of the content, until an opening or closing tag is missing.
 */
#include "tests/core/strip_model.h"

#include <cstddef>

namespace pagewash::testing {
namespace {

// Folds ASCII capitals only, so a high byte such as 0xC9 never matches a letter. Tags are not
// folded and must come in lower case.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::size_t FirstMatch(const std::string& content, std::size_t from, const std::string& tag) {
  for (std::size_t at = from; at < content.size(); ++at) {
    if (MatchAt(content, at, tag)) return at;
  }
  return std::string::npos;
}

}  // namespace

bool MatchAt(const std::string& content, std::size_t at, const std::string& tag) {
  if (at + tag.size() > content.size()) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    if (Folded(content[at + k]) != tag[k]) return false;
  }
  return true;
}

std::string StripModel(std::string content, std::int64_t* blocks_removed) {
  std::int64_t cuts = 0;
  for (;;) {
    // Stored before either return can be reached, so zero cuts are reported too.
    if (blocks_removed) *blocks_removed = cuts;
    // Searching from 0 again finds a tag joined by the last cut, as in "<scr" + "ipt>".
    const std::size_t opening = FirstMatch(content, 0, "<script");
    if (opening == std::string::npos) return content;
    const std::size_t closing = FirstMatch(content, opening + 1, "</script>");
    if (closing == std::string::npos) return content;
    content.erase(opening, closing + 9 - opening);
    ++cuts;
  }
}

std::string SelectModel(std::string content, const std::vector<std::string>& only,
                        const std::vector<std::string>& keep, std::vector<ModelBlock>* met) {
  // Where each byte of the content stood in the original.
  std::vector<std::size_t> origin(content.size());
  for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = i;
  const auto contains_any = [](const std::string& bytes, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  };
  std::size_t from = 0;  // the end of the last kept block
  for (;;) {
    const std::size_t opening = FirstMatch(content, from, "<script");
    if (opening == std::string::npos) return content;
    const std::size_t closing = FirstMatch(content, opening + 1, "</script>");
    if (closing == std::string::npos) return content;
    const std::size_t end = closing + 9;
    ModelBlock block;
    block.offset = origin[opening];
    // Counts earlier cuts inside the block: "<scr<script></script>ipt>x</script>" ends with 18
    // bytes but an extent of 35.
    block.extent = origin[end - 1] + 1 - origin[opening];
    block.bytes = content.substr(opening, end - opening);
    // A `keep` match wins over an `only` match.
    block.kept = contains_any(block.bytes, keep) || (!only.empty() && !contains_any(block.bytes, only));
    if (block.kept) {
      from = end;
    } else {
      // `from` stays put, so a tag joined at this seam is still found, though never one reaching
      // into a kept block.
      content.erase(opening, end - opening);
      // Erased in step with the content, or later offsets would be wrong.
      origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(opening),
                   origin.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (met) met->push_back(std::move(block));
  }
}

std::string JoinedPieces(std::mt19937& random, std::size_t count, const char* const* pieces,
                         std::size_t piece_count) {
  // The upper bound is inclusive; drawing `piece_count` itself means NUL, which a C string piece
  // cannot hold.
  std::uniform_int_distribution<std::size_t> pick(0, piece_count);
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = pick(random);
    if (k == piece_count) {
      s.push_back('\0');
    } else {
      s += pieces[k];
    }
  }
  return s;
}

}  // namespace pagewash::testing
