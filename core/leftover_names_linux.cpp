#include "core/leftover_names_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/file_io_common.h"

namespace pagewash::file_io {
namespace {

std::uint32_t ReadBootTag() {
  std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re");
  if (file == nullptr) return 0;
  unsigned tag = 0;
  const int read = std::fscanf(file, "%8x", &tag);
  std::fclose(file);
  return read == 1 ? tag : 0;
}

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

}  // namespace

std::uint32_t ThisBootTag() {
  static const std::uint32_t tag = ReadBootTag();
  return tag;
}

bool MakerIsGone(const std::string& name) {
  TemporaryNameParts parts;
  if (!ParseTemporaryName(name, parts)) return false;
  // A tag of 0 is a boot that its maker could not tell; two known tags that
  // differ are two boots, and nothing of the earlier one still runs.
  const std::uint32_t here = ThisBootTag();
  if (here != 0 && parts.boot_tag != 0 && parts.boot_tag != here) return true;
  // Asked in whichever boot: no process has the id now, so its maker, in
  // this boot or an earlier one, is gone. EPERM is a live process of
  // another user.
  if (parts.process_id == 0 || parts.process_id > 0x7fffffffu) return false;
  return ::kill(static_cast<pid_t>(parts.process_id), 0) != 0 && errno == ESRCH;
}

std::size_t RemoveLeftovers(int folder) {
  // A listing of its own: the folder's descriptor is shared, its position
  // with it. A folder opened as a mere place (no read permission) cannot be
  // listed, and is not swept.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return 0;
  std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(copy));
  if (!listing) {
    ::close(copy);
    return 0;
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  // A listing that fails part way leaves the rest for another time.
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] != '~' || !MakerIsGone(entry->d_name)) continue;
    // Another user's file is theirs to remove, whatever its name says; a
    // second link would mean someone keeps it; a link or a folder is no
    // new file of ours.
    struct stat found;
    if (::fstatat(folder, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(found.st_mode) || found.st_uid != me || found.st_nlink != 1) continue;
    // Gone already (another conversion swept it), a folder that we may not
    // write, a read-only mount: it stays, and the conversion goes on.
    if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

void RemoveLeftoversOnce(int folder, std::uint64_t device, std::uint64_t inode) {
  static std::mutex lock;
  static std::set<std::pair<std::uint64_t, std::uint64_t>> swept;
  try {
    const std::lock_guard<std::mutex> held(lock);
    if (!swept.emplace(device, inode).second) return;
  } catch (const std::exception&) {
    return;  // out of memory: no sweep, which only leaves what is there
  }
  RemoveLeftovers(folder);
}

}  // namespace pagewash::file_io
