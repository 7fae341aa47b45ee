/*
 * Keeps events in one process-wide deque, added at the back and taken from the front, so they
 * leave in the order they came.
 */
#include "ui/qt/event_queue.h"

#include <deque>
#include <utility>

namespace pagewash::toolkit::qt {
namespace {

std::deque<QueuedEvent> g_events;

}  // namespace

void QueueEvent(QueuedEvent event) { g_events.push_back(std::move(event)); }

bool HasQueuedEvent() { return !g_events.empty(); }

QueuedEvent TakeQueuedEvent() {
  QueuedEvent event = std::move(g_events.front());
  g_events.pop_front();
  return event;
}

void ClearQueuedEvents() { g_events.clear(); }

}  // namespace pagewash::toolkit::qt
