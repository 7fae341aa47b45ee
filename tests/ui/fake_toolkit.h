#pragma once

// A scripted stand-in for the platform toolkit: it records every call and
// hands out the events a test lines up.

#include <string>
#include <vector>

#include "ui/toolkit.h"

namespace pagewash::fake_toolkit {

struct ScriptedEvent {
  toolkit::EventKind kind;
  std::string dropped_list;  // for kWindowDrop
};

struct Script {
  bool init_succeeds = true;
  bool window_opens = true;
  bool checkbox_created = true;
  std::vector<ScriptedEvent> events;  // a kClose is given once they run out
  std::vector<bool> checked;          // checkbox state at successive queries
};

void Reset(Script script);
const std::vector<std::string>& Calls();

}  // namespace pagewash::fake_toolkit
