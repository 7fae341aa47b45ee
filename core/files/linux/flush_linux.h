#pragma once

// Flushing many files to the storage device at once, each with its own
// fsync and its own result. A file system wide flush (syncfs) would wait for
// every other program's unwritten data as well, and on FUSE or a network
// file system it reaches no server at all.

#include <cstddef>

namespace pagewash::file_io {

// How the flushes of one call were made, best first.
enum class FlushWay {
  kSubmittedTogether,  // io_uring: every fsync in one submission
  kThreadPool,         // a few threads, each calling fsync for the next file
  kOneByOne,           // this thread calls fsync for each file in turn
};

// Flushes each of the `count` open files `files` with fsync and sets
// `errors[i]` to 0 when files[i] reached the device, else to the error its
// flush reported (EIO, ENOSPC, EINVAL for a file that cannot be flushed,
// EBADF for no file, ...). Returns the way it took: the best one allowed
// that works in this thread and process; a single file is always flushed
// one by one, as nothing would be gained.
//
// fsync rather than fdatasync: for a file just written the two cost the
// same (its size and blocks changed, so its inode goes to the device either
// way, timestamps with it), and fsync does not rest on every file system
// (FUSE servers, network ones) telling which metadata a later read needs.
FlushWay FlushEach(const int* files, std::size_t count, int* errors);

}  // namespace pagewash::file_io
