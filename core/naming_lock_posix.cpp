#include "core/naming_lock_posix.h"

#include <cstddef>
#include <functional>
#include <thread>

namespace pagewash::file_io {
namespace {

constexpr std::size_t kLocks = 64;

std::mutex& LockFor(std::uint64_t device, std::uint64_t inode) {
  static std::mutex locks[kLocks];
  const std::size_t mix = std::hash<unsigned long long>{}(
      static_cast<unsigned long long>(inode) * 31u + static_cast<unsigned long long>(device));
  return locks[mix % kLocks];
}

}  // namespace

FolderNamingLock::FolderNamingLock(std::uint64_t device, std::uint64_t inode)
    : lock_(LockFor(device, inode)) {
  // The holder is done in a few microseconds, about what putting a waiting
  // thread to sleep and waking it costs: try for a while before sleeping.
  for (int tries = 0; tries < 2000; ++tries) {
    if (lock_.try_lock()) return;
    std::this_thread::yield();
  }
  lock_.lock();
}

FolderNamingLock::~FolderNamingLock() { lock_.unlock(); }

}  // namespace pagewash::file_io
