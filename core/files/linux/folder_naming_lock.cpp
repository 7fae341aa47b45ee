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

}  // namespace

FolderNamingLock::FolderNamingLock(std::uint64_t device, std::uint64_t inode)
    : lock_(LockFor(device, inode)) {
  // A waiting thread sleeps at once. A spin before sleeping paid off only
  // while every worker converted in the same folder; now a worker's turn
  // starts in a folder no other worker converts in where one is ready, so
  // a waiter is rare, and with many workers its spin took processor time
  // from the conversions it waited for.
  lock_.lock();
}

FolderNamingLock::~FolderNamingLock() { lock_.unlock(); }

}  // namespace pagewash::file_io
