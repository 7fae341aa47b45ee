#pragma once

// Small facts of Linux that every part of the file layer asks alike: how much
// one read or write moves, whether two looks are one file, a time in ns.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace pagewash::file_io {

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

// True when two looks are of one file: the same device and inode.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file time in ns since the epoch, as FileFacts keeps it.
inline std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace pagewash::file_io
