/*
 * Searches and erases on its own copy of the content, folding only ASCII letters, until an opening
 * tag or a closing tag after it is missing.
 */
#include "tests/core/strip_model.h"

#include <cstddef>

namespace pagewash::testing {
namespace {

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `tag` must be in lower case, since only the content's byte is folded.
bool MatchAt(const std::string& content, std::size_t at, const std::string& tag) {
  if (at + tag.size() > content.size()) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    if (Folded(content[at + k]) != tag[k]) return false;
  }
  return true;
}

std::size_t FirstMatch(const std::string& content, std::size_t from, const std::string& tag) {
  for (std::size_t at = from; at < content.size(); ++at) {
    if (MatchAt(content, at, tag)) return at;
  }
  return std::string::npos;
}

}  // namespace

std::string StripModel(std::string content, std::int64_t* blocks_removed) {
  std::int64_t cuts = 0;
  for (;;) {
    // Stored on every pass, so that both returns below leave the current count, 0 included.
    if (blocks_removed) *blocks_removed = cuts;
    const std::size_t opening = FirstMatch(content, 0, "<script");
    if (opening == std::string::npos) return content;
    const std::size_t closing = FirstMatch(content, opening + 1, "</script>");
    if (closing == std::string::npos) return content;
    // 9 is the length of "</script>". A cut can join a new tag, as "<scr<script></script>ipt>"
    // becomes "<script>", so the next search starts from 0 again.
    content.erase(opening, closing + 9 - opening);
    ++cuts;
  }
}

}  // namespace pagewash::testing
