#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "app/cli/runner/interruption.h"
#include "core/files/linux/linux_util.h"

namespace pagewash::cli {
namespace {

volatile sig_atomic_t caught = 0;

void OnInterruption(int signal_number) {
  if (caught == 0) caught = signal_number;
}

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a read of the path list or a write to a pipe goes on; the
  // run notices the flag between files.
  action.sa_flags = SA_RESTART;
  for (int signal_number : file_io::kEndingSignals) sigaction(signal_number, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
}

int InterruptingSignal() { return caught; }

bool IsClosedOutput(int signal_number) { return signal_number == SIGPIPE; }

void DieBy(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  // Only a signal whose default is to be ignored gets here.
  std::_Exit(128 + signal_number);
}

}  // namespace pagewash::cli
