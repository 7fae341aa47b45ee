#include "core/naming_lock_posix.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <thread>

namespace pagewash::file_io {
namespace {

constexpr std::size_t kLocks = 64;

std::mutex& LockFor(int folder) {
  static std::mutex locks[kLocks];
  struct stat identity;
  if (::fstat(folder, &identity) != 0) return locks[0];
  const std::size_t mix = std::hash<unsigned long long>{}(
      static_cast<unsigned long long>(identity.st_ino) * 31u +
      static_cast<unsigned long long>(identity.st_dev));
  return locks[mix % kLocks];
}

}  // namespace

FolderNamingLock::FolderNamingLock(int folder) : lock_(LockFor(folder)) {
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
