#pragma once

#include "ui/toolkit.h"

namespace pagewash {

// The one window and its gadgets, alive from start-up to shut-down.
struct MainWindow {
  toolkit::Window window;
  toolkit::Gadget label;
  toolkit::Gadget checkbox;
};

// True when the overwrite checkbox is checked at the moment of the call;
// false when unchecked or when there is no checkbox. Reads the live state.
bool IsOverwriteChecked();

// The whole program: start-up, the event loop until a close request, and
// shut-down. Always returns 0, the process's exit code.
int RunMainWindow();

}  // namespace pagewash
