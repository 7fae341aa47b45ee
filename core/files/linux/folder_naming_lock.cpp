#include "core/files/linux/folder_naming_lock.h"

#include <cstddef>
#include <functional>

namespace pagewash::file_io {
namespace {

// Enough that the folders of a few dozen threads seldom share one.
constexpr std::size_t kLocks = 1024;

std::mutex& LockFor(std::uint64_t device, std::uint64_t inode) {
  static std::mutex locks[kLocks];
  const std::size_t mix = std::hash<unsigned long long>{}(
      static_cast<unsigned long long>(inode) * 31u + static_cast<unsigned long long>(device));
  return locks[mix % kLocks];
}

// Tells the processor that this is a spin, so that it lets the other
// hardware thread of its core run meanwhile.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

FolderNamingLock::FolderNamingLock(std::uint64_t device, std::uint64_t inode)
    : lock_(LockFor(device, inode)) {
  // The holder is done in a few microseconds, less than putting a waiting
  // thread to sleep and waking it costs when every worker converts in the
  // same folder: a spin in user space for about that long (tens of
  // microseconds) before sleeping. Yielding to the scheduler instead would
  // be a system call for each try, which under contention cost more than
  // the work it waits for.
  for (int tries = 0; tries < 4096; ++tries) {
    if (lock_.try_lock()) return;
    Pause();
  }
  lock_.lock();
}

FolderNamingLock::~FolderNamingLock() { lock_.unlock(); }

}  // namespace pagewash::file_io
