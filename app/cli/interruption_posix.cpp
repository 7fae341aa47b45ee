/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag for the program to poll, and ignores SIGPIPE.
 */
#include <signal.h>

#include <initializer_list>

#include "app/cli/interruption.h"

namespace pagewash::cli {
namespace {

volatile sig_atomic_t interrupted = 0;

// Only sets a sig_atomic_t, which a handler may do at any moment.
void OnInterruption(int) { interrupted = 1; }

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace pagewash::cli
