#include "core/strip/content_block.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pagewash {
namespace {

#if defined(__linux__)
// Below this the mapping's own cost outweighs the page faults it saves, and
// calloc serves small blocks from memory the process already has.
constexpr std::size_t kMapBlocksFrom = std::size_t{4} << 20;
#endif

}  // namespace

bool ContentBlock::Allocate(std::size_t size) {
  Release();
  if (size == 0) return true;
#if defined(__linux__)
  if (size >= kMapBlocksFrom) {
    // Anonymous pages are zero-filled. Huge pages serve the 2 MiB-aligned
    // stretches inside the mapping, which for a big block is nearly all.
    void* mapped =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      // Only advice: where transparent huge pages are off, ordinary pages.
      madvise(mapped, size, MADV_HUGEPAGE);
      bytes_ = static_cast<char*>(mapped);
      mapped_ = size;
      return true;
    }
    // No mapping to be had: calloc may still find the memory.
  }
#endif
  bytes_ = static_cast<char*>(std::calloc(size, 1));
  return bytes_ != nullptr;
}

void ContentBlock::Release() {
  if (bytes_ == nullptr) return;
#if defined(__linux__)
  if (mapped_ != 0) {
    munmap(bytes_, mapped_);
    bytes_ = nullptr;
    mapped_ = 0;
    return;
  }
#endif
  std::free(bytes_);
  bytes_ = nullptr;
}

}  // namespace pagewash
