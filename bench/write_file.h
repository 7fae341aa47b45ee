#pragma once

// Writing a benchmark's own fixture files (POSIX): a failure ends the
// benchmark at once, as no figure measured over a half-made tree means
// anything.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pagewash::bench {

inline void WriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::abort();
  }
  close(fd);
}

}  // namespace pagewash::bench
