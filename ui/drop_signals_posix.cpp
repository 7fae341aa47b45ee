#include <signal.h>

#include "core/files/linux/linux_util.h"
#include "ui/drop_signals.h"

namespace pagewash {

struct EndingSignalsHeldForDrop::Hold {
  file_io::CatchableSignalsHeld held;
};

EndingSignalsHeldForDrop::EndingSignalsHeldForDrop() : hold_(std::make_unique<Hold>()) {}

EndingSignalsHeldForDrop::~EndingSignalsHeldForDrop() = default;

bool EndingSignalsHeldForDrop::Pending() const {
  sigset_t pending;
  // Unable to look, the drop runs on; the signal lands at its end.
  if (::sigpending(&pending) != 0) return false;
  for (int signal : file_io::kEndingSignals) {
    if (::sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

}  // namespace pagewash
