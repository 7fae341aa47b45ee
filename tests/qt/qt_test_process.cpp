// Linked into every Qt test program, set up before any test runs: a fatal
// Qt message (no display, for one) fails the process instead of ending it
// with exit code 0 as the program does, and Qt's private runtime folder is
// a scratch folder of this process alone.

#include <cstdlib>
#include <optional>

#include "tests/support/scratch_folder.h"
#include "ui/qt/message_policy.h"

namespace {

std::optional<pagewash::test_support::ScratchFolder> g_runtime_folder;

const bool g_set_up = [] {
  g_runtime_folder.emplace();
  setenv("XDG_RUNTIME_DIR", g_runtime_folder->path().c_str(), 1);
  // A fatal message ends the process at once; the folder goes first.
  pagewash::toolkit::qt::FailOnFatalMessages([] { g_runtime_folder.reset(); });
  return true;
}();

}  // namespace
