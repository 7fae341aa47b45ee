#include "core/naming_lock_posix.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>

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

FolderNamingLock::FolderNamingLock(int folder) : held_(LockFor(folder)) {}

}  // namespace pagewash::file_io
