#pragma once

// A program that converts goes on past a file too large for the process's
// file size limit (`ulimit -f`): by default POSIX ends the whole process
// with SIGXFSZ at the first write beyond it, before any other file is done.

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace pagewash {

// Ignores SIGXFSZ for the rest of the process, so that such a write fails
// with EFBIG instead and only that file is skipped (kOverFileSizeLimit).
// Called by each program's conversions before the first; a program that
// has a handler of its own keeps it. Nothing to do on Windows.
inline void KeepRunningPastFileSizeLimit() {
#if !defined(_WIN32)
  struct sigaction now;
  if (::sigaction(SIGXFSZ, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

}  // namespace pagewash
