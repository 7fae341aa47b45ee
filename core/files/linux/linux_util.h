#pragma once

// Small facts of Linux that every part of the file layer, and the programs'
// own POSIX code, ask alike: a File's descriptor, whether two looks are one
// file, a time in ns, the system's words for an error, how much one read or
// write moves, and the guard that holds off the ending signals.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/files/file_records.h"

namespace pagewash::file_io {

// The one way to take a descriptor out of a File on POSIX.
inline int Descriptor(const File& file) { return static_cast<int>(file.native()); }

// True when two looks are of one file: the same device and inode.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file time in ns since the epoch, as FileFacts keeps it.
inline std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The system's words for errno `error`, as it writes them at the start of
// a sentence ("No such file or directory").
inline std::string ErrorWords(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

// The signals that end a program by default but can be sent to it on
// purpose.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Keeps the ending signals from landing in this thread for as long as the
// object lives; one sent meanwhile lands when it goes. For a step that must
// not be cut in two, such as naming a new file and renaming it into place.
// Threads started meanwhile inherit the hold and keep it; threads that were
// there before are not covered: where they take these signals by default,
// the program must block them there too.
class CatchableSignalsHeld {
 public:
  CatchableSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kEndingSignals) sigaddset(&held, signal);
    // Fails only for a bad argument; then the step runs unguarded.
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
  }
  ~CatchableSignalsHeld() {
    if (blocked_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  CatchableSignalsHeld(const CatchableSignalsHeld&) = delete;
  CatchableSignalsHeld& operator=(const CatchableSignalsHeld&) = delete;

 private:
  sigset_t before_;
  bool blocked_ = false;
};

}  // namespace pagewash::file_io
