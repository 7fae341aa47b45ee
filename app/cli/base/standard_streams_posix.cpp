/*
 * Moves text and input bytes through the raw descriptors with write and read, without stdio
 * buffering, so nothing waits for a flush. Calls interrupted by a signal are repeated, and short
 * writes are continued until the text is out or the stream fails.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/cli/base/standard_streams.h"

namespace pagewash::cli {
namespace {

int Descriptor(Stream stream) { return stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool WriteText(Stream stream, std::string_view text, std::string* reason) {
  const int descriptor = Descriptor(stream);
  while (!text.empty()) {
    const ssize_t put = ::write(descriptor, text.data(), text.size());
    if (put > 0) {
      // A pipe may take only part: if 4 of 10 bytes went out, the next pass offers the other 6.
      text.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever started us: wait until it
      // takes more rather than lose the text.
      pollfd ready{descriptor, POLLOUT, 0};
      // Waits without a time limit. A hang-up or error on the descriptor also ends the wait, and
      // the repeated write then reports it.
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // errno is from the failed write, or from poll if the waiting failed; a write that returns 0
    // sets none, hence the fixed words.
    if (reason != nullptr) {
      *reason = put == 0 ? std::string("nothing could be written")
                         : std::error_code(errno, std::generic_category()).message();
    }
    return false;
  }
  return true;
}

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) == 1; }

long ReadStandardInput(char* into, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, into, size);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

int TerminalWidth() {
  winsize size{};
  // Fails when standard error is no terminal; a terminal may also report 0 columns, which counts
  // as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace pagewash::cli
