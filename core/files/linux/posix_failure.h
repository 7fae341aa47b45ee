#pragma once

// What a failed system call of the POSIX file layer means for the file:
// the reason it is skipped. Internal to that layer.

#include <cerrno>

#include "core/outcome.h"

namespace pagewash::file_io {

// Why an entry could not be looked at or opened.
inline SkipReason LookFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // a loop of links points nowhere
      return SkipReason::kMissing;
    case ENAMETOOLONG: return SkipReason::kNameTooLong;
    case EOVERFLOW:
    case EFBIG: return SkipReason::kTooLarge;
    case ENOMEM: return SkipReason::kOutOfMemory;
    case EMFILE:
    case ENFILE: return SkipReason::kTooManyOpenFiles;
    // Inputs are opened with O_NONBLOCK: another program's write lease
    // refuses the open at once instead of holding it for the kernel's
    // lease-break time.
    case EWOULDBLOCK: return SkipReason::kHeldOpen;
    default: return SkipReason::kAccessDenied;
  }
}

// Why a new file could not be made, named or put in place.
inline SkipReason CreateFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return SkipReason::kDiskFull;
    case ENAMETOOLONG: return SkipReason::kNameTooLong;
    case EISDIR: return SkipReason::kFolder;
    case ENOMEM: return SkipReason::kOutOfMemory;
    case EMFILE:
    case ENFILE: return SkipReason::kTooManyOpenFiles;
    default: return SkipReason::kCannotCreate;
  }
}

inline SkipReason WriteFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return SkipReason::kDiskFull;
    // With SIGXFSZ ignored (see file_size_limit.h), a write past the
    // process's limit fails with EFBIG; results under 2 GiB pass no file
    // system's own limit.
    case EFBIG: return SkipReason::kOverFileSizeLimit;
    default: return SkipReason::kWriteFailed;
  }
}

}  // namespace pagewash::file_io
