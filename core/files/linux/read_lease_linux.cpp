// Taking a read lease (F_SETLEASE) and asking whether it broke, with the
// lease-break signal set so that a break never ends the program.

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "core/files/linux/read_lease_linux.h"
#include "core/files/linux/paths.h"

namespace pagewash::file_io {
namespace {

// True when a lease's break must be signalled with SIGURG, ignored unless
// handled, set for each leased file, instead of SIGIO, which would end the
// program. Where nobody handles SIGIO, it is ignored once for the whole
// process instead; a program that handles it keeps its handler.
bool LeaseSignalNeedsSetting() {
  static const bool needs = [] {
    struct sigaction now;
    if (::sigaction(SIGIO, nullptr, &now) != 0) return true;
    if ((now.sa_flags & SA_SIGINFO) != 0) return true;
    if (now.sa_handler == SIG_IGN) return false;
    if (now.sa_handler != SIG_DFL) return true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGIO, &ignore, nullptr) != 0;
  }();
  return needs;
}

}  // namespace

SkipReason TakeLease(const File& file, bool& held) {
  held = false;
  const int descriptor = Descriptor(file);
  if (LeaseSignalNeedsSetting()) ::fcntl(descriptor, F_SETSIG, SIGURG);
  if (::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
    held = true;
    return SkipReason::kNone;
  }
  return errno == EAGAIN ? SkipReason::kHeldOpen : SkipReason::kNone;
}

bool LeaseBroken(const File& lease) {
  return lease.IsOpen() && ::fcntl(Descriptor(lease), F_GETLEASE) != F_RDLCK;
}

}  // namespace pagewash::file_io
