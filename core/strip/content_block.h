#pragma once

// The block that a file's content is read into: zero-filled, of exactly the
// requested size, released when its owner goes. Large blocks come from the system's page mapping, asking for huge
// pages where that helps (Linux), so that reading a big file faults a few
// hundred pages instead of a quarter million.

#include <cstddef>

namespace pagewash {

class ContentBlock {
 public:
  ContentBlock() = default;
  ContentBlock(const ContentBlock&) = delete;
  ContentBlock& operator=(const ContentBlock&) = delete;
  ~ContentBlock() { Release(); }

  // Replaces the block with a zero-filled one of `size` bytes (none for 0).
  // False when the memory cannot be had; the owner then holds no block.
  bool Allocate(std::size_t size);
  char* get() const { return bytes_; }

 private:
  void Release();

  char* bytes_ = nullptr;
  std::size_t mapped_ = 0;  // 0: taken with calloc
};

}  // namespace pagewash
