#pragma once

// The toolkit's own queue of window-drop and close events, filled by the
// window's event handlers and drained by WaitForEvent.

#include <string>
#include <vector>

#include "ui/toolkit.h"

namespace pagewash::toolkit::qt {

struct QueuedEvent {
  EventKind kind;
  std::vector<std::string> paths;  // kWindowDrop only, in drop order
};

void QueueEvent(QueuedEvent event);
bool HasQueuedEvent();
// The oldest event; only when HasQueuedEvent().
QueuedEvent TakeQueuedEvent();
void ClearQueuedEvents();

}  // namespace pagewash::toolkit::qt
