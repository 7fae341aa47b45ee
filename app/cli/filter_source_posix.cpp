#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/cli/filter_source.h"

namespace pagewash::cli {
namespace {

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

bool OpenFilterSource(const std::string& path, FilterSource& source, std::string& reason) {
  if (path == "-") return true;
  // Any file that can be read will do, a pipe such as <(...) too: the
  // filter only reads, so none of a conversion's care about the output
  // applies.
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    reason = ErrorText(errno);
    return false;
  }
  source.file = file_io::File(descriptor);
  return true;
}

long ReadFilterSource(FilterSource& source, char* into, std::size_t size, std::string& reason) {
  const int descriptor =
      source.file.IsOpen() ? static_cast<int>(source.file.native()) : STDIN_FILENO;
  while (true) {
    const ssize_t got = ::read(descriptor, into, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    // A folder opens but cannot be read (EISDIR): said here, like any other.
    reason = ErrorText(errno);
    return -1;
  }
}

}  // namespace pagewash::cli
