#include "core/files/linux/leftover_names_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/files/file_io_common.h"
#include "core/files/linux/paths.h"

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

// The byte the mark locks: far past the end of any file, so that the lock
// keeps no reader or writer of the content waiting even where a file
// system enforces byte-range locks (SMB), and below the largest offset.
constexpr off_t kMarkAt = off_t{1} << 62;

bool Mark(int file, short type) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = kMarkAt;
  mark.l_len = 1;
  return ::fcntl(file, F_OFD_SETLK, &mark) == 0;
}

// True when no process but this one holds a maker's mark on `file`, open
// for reading: a read lock of this sweep's own is taken first, so that a
// maker that named the file by itself and marks it only now is refused
// its mark (and takes another name), and kept until the file is removed.
// False wherever that cannot be told.
bool NoMakerHolds(int file) {
  if (!Mark(file, F_RDLCK)) return false;  // a maker's write lock, or no locks here
  struct flock probe {};
  probe.l_type = F_WRLCK;  // in the way of any lock but this sweep's own
  probe.l_whence = SEEK_SET;
  probe.l_start = kMarkAt;
  probe.l_len = 1;
  if (::fcntl(file, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type == F_UNLCK;
}

}  // namespace

bool HoldMakersMark(int file) { return Mark(file, F_WRLCK); }

bool HoldMakersMarkForReading(int file) { return Mark(file, F_RDLCK); }

std::uint32_t ThisBootTag() {
  static const std::uint32_t tag = ReadBootTag();
  return tag;
}

bool MakerIsGone(const std::string& name) {
  const std::optional<MakerStamp> stamp = ReadMakerStamp(name);
  if (!stamp) return false;
  // A tag of 0 is a boot that its maker could not tell; two known tags that
  // differ are two boots, and nothing of the earlier one still runs.
  const std::uint32_t here = ThisBootTag();
  if (here != 0 && stamp->boot_tag != 0 && stamp->boot_tag != here) return true;
  // Asked in whichever boot: no process has the id now, so its maker, in
  // this boot or an earlier one, is gone. EPERM is a live process of
  // another user.
  if (stamp->process_id == 0 || stamp->process_id > 0x7fffffffu) return false;
  return ::kill(static_cast<pid_t>(stamp->process_id), 0) != 0 && errno == ESRCH;
}

namespace {
void SweepListing(int folder, DIR* listing, std::size_t& removed);
}  // namespace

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
  std::size_t removed = 0;
  // A listing that fails part way, or memory that runs out for a name,
  // leaves the rest for another time.
  try {
    SweepListing(folder, listing.get(), removed);
  } catch (const std::bad_alloc&) {
  }
  return removed;
}

namespace {

void SweepListing(int folder, DIR* listing, std::size_t& removed) {
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    // The name says its maker is gone. It may only seem so: a maker in
    // another pid namespace, or on another machine sharing the folder,
    // is no process here; its mark, asked below, tells.
    if (entry->d_name[0] != '~' || !MakerIsGone(entry->d_name)) continue;
    const std::string name = entry->d_name;
    // Taken without side effects first: only a regular file is opened.
    const File looked(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat found;
    if (!looked.IsOpen() || ::fstat(Descriptor(looked), &found) != 0) continue;
    // Another user's file is theirs to remove, whatever its name says,
    // except for root, whose conversions give their new files away; a
    // second link would mean someone keeps it; a link or a folder is no
    // new file.
    if (!S_ISREG(found.st_mode) || found.st_nlink != 1) continue;
    if (found.st_uid != me && me != 0) continue;
    // The mark is asked through a descriptor open for reading: a file
    // this user may not read stays.
    File readable;
    if (ReopenLookedAt(folder, name, looked, found, O_RDONLY | O_NONBLOCK, readable) !=
        SkipReason::kNone) {
      continue;
    }
    if (!NoMakerHolds(Descriptor(readable))) continue;
    // Gone already (another conversion swept it), a folder that we may not
    // write, a read-only mount: it stays, and the conversion goes on.
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
}

}  // namespace

void RemoveLeftoversOnce(int folder, std::uint64_t device, std::uint64_t inode) {
  static std::mutex lock;
  static std::set<std::pair<std::uint64_t, std::uint64_t>> swept;
  try {
    const std::lock_guard<std::mutex> held(lock);
    if (!swept.emplace(device, inode).second) return;
  } catch (const std::bad_alloc&) {
    return;  // out of memory: no sweep, which only leaves what is there
  }
  RemoveLeftovers(folder);
}

}  // namespace pagewash::file_io
