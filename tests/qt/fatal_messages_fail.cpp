// Linked into every Qt test program: a fatal Qt message (no display, for
// one) fails the test process instead of ending it with exit code 0, as the
// program itself does.

#include "ui/qt/message_policy.h"

namespace {

const bool g_fails = [] {
  pagewash::toolkit::qt::FailOnFatalMessages();
  return true;
}();

}  // namespace
