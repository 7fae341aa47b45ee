#pragma once

// A drop's files are converted on threads of their own. The signals that
// end the program by default (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT) must
// then land in no thread while a file is named and renamed into place, in
// whichever thread that happens: for the drop, the window's thread holds
// them off, and so do the workers it starts meanwhile, which inherit it.
// One sent meanwhile is looked for between results: the drop then starts
// no further file, and the signal lands when the hold ends, after the
// files under way. Windows has no such signals: nothing is held there.

#include <memory>

namespace pagewash {

class EndingSignalsHeldForDrop {
 public:
  EndingSignalsHeldForDrop();
  ~EndingSignalsHeldForDrop();  // a signal sent meanwhile lands here
  EndingSignalsHeldForDrop(const EndingSignalsHeldForDrop&) = delete;
  EndingSignalsHeldForDrop& operator=(const EndingSignalsHeldForDrop&) = delete;

  // One of the signals was sent and waits for the hold to end.
  bool Pending() const;

 private:
  struct Hold;
  std::unique_ptr<Hold> hold_;  // null on Windows
};

}  // namespace pagewash
