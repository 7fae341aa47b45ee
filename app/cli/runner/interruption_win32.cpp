#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "app/cli/runner/interruption.h"

namespace pagewash::cli {
namespace {

std::atomic<int> caught{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    int none = 0;
    caught.compare_exchange_strong(none, SIGINT);
    return TRUE;
  }
  return FALSE;  // closing the console or logging off ends the process as usual
}

}  // namespace

void CatchInterruptions() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int InterruptingSignal() { return caught; }

// A closed pipe is a failed write here, never a signal.
bool IsClosedOutput(int) { return false; }

// There is no dying by a signal here; 130 is what shells print for Ctrl-C.
void DieBy(int) { std::_Exit(130); }

}  // namespace pagewash::cli
