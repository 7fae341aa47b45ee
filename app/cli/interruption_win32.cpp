#include <windows.h>

#include <atomic>

#include "app/cli/interruption.h"

namespace pagewash::cli {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupted = true;
    return TRUE;
  }
  return FALSE;  // closing the console or logging off ends the process as usual
}

}  // namespace

void CatchInterruptions() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return interrupted; }

}  // namespace pagewash::cli
