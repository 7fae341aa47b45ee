#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/cli/filter/filter_source.h"
#include "core/files/linux/linux_util.h"
#include "core/outcome.h"

namespace pagewash::cli {
bool OpenFilterSource(const std::string& path, FilterSource& source, std::string& reason) {
  if (path == "-") return true;
  // Opened as a conversion's input is: the folders one by one, links judged
  // on the way (another user's link in a sticky folder is not followed),
  // and only a regular file, looked at first and then reopened through
  // that look, so that no FIFO or device is ever opened. A pipe comes on
  // standard input instead.
  file_io::Input input;
  const SkipReason opened = file_io::OpenInput(path, input);
  if (opened != SkipReason::kNone) {
    reason = SkipReasonText(opened);
    return false;
  }
  source.file = std::move(input.file);
  return true;
}

long ReadFilterSource(FilterSource& source, char* into, std::size_t size, std::string& reason) {
  const int descriptor =
      source.file.IsOpen() ? file_io::Descriptor(source.file) : STDIN_FILENO;
  while (true) {
    const ssize_t got = ::read(descriptor, into, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    // A folder opens but cannot be read (EISDIR): said here, like any other.
    reason = file_io::ErrorWords(errno);
    return -1;
  }
}

}  // namespace pagewash::cli
