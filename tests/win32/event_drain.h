#pragma once

// Takes the toolkit's events for as long as the thread's queue holds a
// message or the toolkit an event, so that a test never blocks on an empty
// queue.

#include <string>
#include <vector>

namespace pagewash::testing {

struct DrainedEvents {
  std::vector<std::string> drop_lists;  // ReadDroppedFileList of each drop event
  int closes = 0;
};

DrainedEvents DrainEvents();

}  // namespace pagewash::testing
