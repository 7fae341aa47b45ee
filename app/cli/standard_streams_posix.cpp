/*
 * Goes straight to the process's standard descriptors without buffering, and repeats a read or
 * write that a signal cut short.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "app/cli/standard_streams.h"

namespace pagewash::cli {
namespace {

int Descriptor(Stream stream) { return stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void WriteText(Stream stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(Descriptor(stream), text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // A pipe may take only part: with 4 of 10 bytes put, the last 6 go round again.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) == 1; }

long ReadStandardInput(char* into, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, into, size);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the end, so `size` must not be 0.
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

int TerminalWidth() {
  winsize size{};
  // Some terminals report 0 columns; that counts as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace pagewash::cli
