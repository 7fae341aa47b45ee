#pragma once

// One named new file per folder at a time in this process. Threads that put
// files in place in the same folder wait for one another in the kernel
// anyway (a folder's entries change one at a time); waiting here instead,
// before the naming, keeps a new file from standing under its short name
// while other threads' links and renames go first, which is what a kill
// would leave behind.

#include <cstdint>
#include <mutex>

namespace pagewash::file_io {

class FolderNamingLock {
 public:
  // Locks for the folder with this device and inode number. Folders share
  // a lock now and then, which only makes them wait for each other.
  FolderNamingLock(std::uint64_t device, std::uint64_t inode);
  ~FolderNamingLock();
  FolderNamingLock(const FolderNamingLock&) = delete;
  FolderNamingLock& operator=(const FolderNamingLock&) = delete;

 private:
  std::mutex& lock_;
};

}  // namespace pagewash::file_io
