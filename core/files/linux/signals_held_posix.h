#pragma once

// Keeps the signals that end a program by default but can be sent to it on
// purpose (SIGINT, SIGTERM, SIGHUP, SIGQUIT) from landing in this thread for
// as long as the object lives; one sent meanwhile lands when it goes. For a
// step that must not be cut in two, such as naming a new file and renaming
// it into place. Other threads of the process are not covered: where they
// take these signals by default, the program must block them there too.

#include <pthread.h>
#include <signal.h>

namespace pagewash::file_io {

class CatchableSignalsHeld {
 public:
  CatchableSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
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
