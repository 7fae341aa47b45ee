#include "tests/win32/event_drain.h"

#include <windows.h>

#include "ui/toolkit.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::testing {

DrainedEvents DrainEvents() {
  DrainedEvents drained;
  MSG message;
  // The bound only stops a queue that refills itself for ever.
  // Close requests wait in the toolkit's own list, not in the queue.
  for (int taken = 0; taken < 10000 && (!win32::State().pending.empty() ||
                                        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
       ++taken) {
    const toolkit::Event event = toolkit::WaitForEvent();
    if (event.kind == toolkit::EventKind::kWindowDrop) {
      drained.drop_lists.push_back(toolkit::ReadDroppedFileList(event));
    } else if (event.kind == toolkit::EventKind::kClose) {
      ++drained.closes;
    }
  }
  return drained;
}

}  // namespace pagewash::testing
