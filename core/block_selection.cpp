#include "core/block_selection.h"

#include <cstring>

namespace pagewash {
namespace {

// The first place of `text` in `bytes`, or false. glibc's memmem is linear
// in the bytes whatever the text; elsewhere each candidate first byte is
// compared in full, which is linear for any text of fixed length.
bool FoundIn(std::string_view bytes, std::string_view text) {
  if (text.empty()) return true;
  if (text.size() > bytes.size()) return false;
#if defined(__GLIBC__)
  return ::memmem(bytes.data(), bytes.size(), text.data(), text.size()) != nullptr;
#else
  const char* at = bytes.data();
  const char* const last = bytes.data() + (bytes.size() - text.size());
  while (at <= last) {
    const void* hit = std::memchr(at, text[0], static_cast<std::size_t>(last - at) + 1);
    if (hit == nullptr) return false;
    at = static_cast<const char*>(hit);
    if (std::memcmp(at, text.data(), text.size()) == 0) return true;
    ++at;
  }
  return false;
#endif
}

// Whether `text` begins at `start` of the head and runs on into the rest.
bool StandsFrom(BlockBytes block, std::size_t start, std::string_view text) {
  const std::size_t in_head = block.head.size() - start;
  if (text.size() <= in_head) return block.head.compare(start, text.size(), text) == 0;
  if (block.head.compare(start, in_head, text.substr(0, in_head)) != 0) return false;
  const std::string_view after = text.substr(in_head);
  return after.size() <= block.rest.size() && block.rest.substr(0, after.size()) == after;
}

bool ContainsAny(BlockBytes block, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (BlockContains(block, text)) return true;
  }
  return false;
}

}  // namespace

bool SelectionInUse(const BlockSelection& selection) {
  return !selection.only_containing.empty() || !selection.keep_containing.empty();
}

bool BlockContains(BlockBytes block, std::string_view text) {
  for (std::size_t start = 0; start < block.head.size(); ++start) {
    if (StandsFrom(block, start, text)) return true;
  }
  return FoundIn(block.rest, text);
}

bool RemovesBlock(const BlockSelection& selection, BlockBytes block) {
  if (ContainsAny(block, selection.keep_containing)) return false;
  return selection.only_containing.empty() || ContainsAny(block, selection.only_containing);
}

}  // namespace pagewash
