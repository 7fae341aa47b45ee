#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/cli/filter/block_spill.h"
#include "core/files/linux/linux_util.h"

namespace pagewash::cli {
bool OpenBlockSpill(BlockSpill& spill, std::string& reason) {
  const char* chosen = std::getenv("TMPDIR");
  const std::string folder = chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
  // A file without a name, where the file system can make one; otherwise a
  // named one, unnamed at once, so that an ended process leaves nothing.
  int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = folder + "/pagewash-block-XXXXXX";
    descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) ::unlink(name.c_str());
  }
  if (descriptor < 0) {
    // The folder comes from the environment: say which one, so that a wrong
    // TMPDIR can be told from a full /tmp.
    reason = folder + ": " + file_io::ErrorWords(errno);
    return false;
  }
  spill.file = file_io::File(descriptor);
  spill.size = 0;
  return true;
}

bool AppendToSpill(BlockSpill& spill, std::string_view bytes, std::string& reason) {
  const int descriptor = file_io::Descriptor(spill.file);
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(descriptor, bytes.data(), bytes.size(), spill.size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      reason = put < 0 ? file_io::ErrorWords(errno) : file_io::ErrorWords(ENOSPC);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    spill.size += put;
  }
  return true;
}

long ReadFromSpill(const BlockSpill& spill, std::int64_t offset, char* into, std::size_t size,
                   std::string& reason) {
  const int descriptor = file_io::Descriptor(spill.file);
  while (true) {
    const ssize_t got = ::pread(descriptor, into, size, offset);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    reason = file_io::ErrorWords(errno);
    return -1;
  }
}

}  // namespace pagewash::cli
