// Opening the input on Linux: the entry at a name looked at before it is
// opened (never a FIFO or a device), its facts noted, its read lease taken,
// and its content read whole. Every step works from an opened folder and a
// name in it: the folders of a path are opened one by one without the kernel
// following links (paths.cpp), so that a link or a renamed folder met on the
// way is judged once and never resolved again by a path.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "core/files/file_io.h"
#include "core/files/linux/input_linux.h"
#include "core/files/linux/linux_util.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"
#include "core/files/linux/read_lease_linux.h"

namespace pagewash::file_io {

bool IsFile(const struct stat& entry, const FileFacts& facts) {
  return entry.st_dev == facts.volume && entry.st_ino == facts.index;
}

bool UnchangedSinceRead(const struct stat& entry, const FileFacts& facts) {
  return entry.st_size == facts.size && Nanoseconds(entry.st_mtim) == facts.modified_ns &&
         Nanoseconds(entry.st_ctim) == facts.changed_ns;
}

bool SameLook(const struct stat& now, const struct stat& then) {
  return SameFile(now, then) && now.st_mode == then.st_mode && now.st_size == then.st_size &&
         Nanoseconds(now.st_mtim) == Nanoseconds(then.st_mtim) &&
         Nanoseconds(now.st_ctim) == Nanoseconds(then.st_ctim);
}

bool LookAtEntry(int folder, const std::string& name, EntryLook& look) {
  struct statx found;
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS, &found) != 0) {
    return false;
  }
  struct stat& entry = look.entry;
  entry = {};
  entry.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  entry.st_ino = found.stx_ino;
  entry.st_mode = found.stx_mode;
  entry.st_nlink = found.stx_nlink;
  entry.st_uid = found.stx_uid;
  entry.st_gid = found.stx_gid;
  entry.st_size = static_cast<off_t>(found.stx_size);
  entry.st_mtim = {static_cast<time_t>(found.stx_mtime.tv_sec), found.stx_mtime.tv_nsec};
  entry.st_ctim = {static_cast<time_t>(found.stx_ctime.tv_sec), found.stx_ctime.tv_nsec};
  look.attributes = found.stx_attributes & found.stx_attributes_mask;
  return true;
}

bool File::IsOpen() const { return native_ >= 0; }

bool File::Close() {
  if (!IsOpen()) return true;
  // Never retried: after EINTR the descriptor is gone already on Linux.
  return ::close(static_cast<int>(Release())) == 0;
}

SkipReason OpenFolderOf(const std::string& path, EntryAt& entry) {
  File folder;
  const SkipReason opened = OpenFolderOfPath(path, folder, entry.name);
  if (opened != SkipReason::kNone) return opened;
  entry.folder = std::make_shared<const File>(std::move(folder));
  entry.path = path;
  return SkipReason::kNone;
}

SkipReason OpenInput(const EntryAt& entry, Input& input) {
  if (entry.folder == nullptr) return SkipReason::kMissing;
  // The file at the name is looked at before it is opened, so that a FIFO,
  // whose open would release a waiting writer, or a device is never
  // opened; opened by name, it is the file that stood there then.
  std::shared_ptr<const File> folder = entry.folder;
  std::string name = entry.name;
  File file;
  struct stat opened;
  bool link = false;
  // Without O_NONBLOCK an open of a file under another program's write
  // lease waits out the kernel's lease-break time (45 s by default); with
  // it the open fails at once (EWOULDBLOCK: held open). Reads of a regular
  // file never take notice of the flag.
  constexpr int kInputFlags = O_RDONLY | O_NONBLOCK;
  SkipReason open_result = OpenRegularFile(Descriptor(*folder), name, kInputFlags, file, opened,
                                           &entry.path, &link);
  if (open_result != SkipReason::kNone) return open_result;
  if (link) {
    // Links at the name are followed one by one, each judged.
    File moved;
    struct stat followed;
    const SkipReason found = FollowLinks(Descriptor(*entry.folder), name, moved, followed);
    if (found != SkipReason::kNone) return found;
    if (S_ISDIR(followed.st_mode)) return SkipReason::kFolder;
    if (!S_ISREG(followed.st_mode)) return SkipReason::kNotRegularFile;
    if (moved.IsOpen()) folder = std::make_shared<const File>(std::move(moved));
    open_result =
        OpenRegularFile(Descriptor(*folder), name, kInputFlags, file, opened, &entry.path);
    if (open_result != SkipReason::kNone) return open_result;
    // Another file saved at the link's end since it was followed.
    if (!SameFile(opened, followed)) return SkipReason::kChangedMeanwhile;
  }
  FileFacts facts;
  const SkipReason acl = ReadAccessAcl(Descriptor(file), facts.access_acl);
  if (acl != SkipReason::kNone) return acl;
  facts.volume = opened.st_dev;
  facts.index = opened.st_ino;
  facts.permissions = opened.st_mode & 07777;
  facts.owner = opened.st_uid;
  facts.group = opened.st_gid;
  facts.size = opened.st_size;
  facts.modified_ns = Nanoseconds(opened.st_mtim);
  facts.changed_ns = Nanoseconds(opened.st_ctim);
  facts.links = opened.st_nlink;
  // The size and times say nothing of a write that began before they were
  // asked and goes on while the file is read: the kernel sets the times as
  // a write starts. A read lease, refused while any program holds the file
  // open for writing and broken by any that opens it so later, tells; it
  // is held from here to the end of the read (ReadWhole, or for a mapped
  // input the end of the writes from the mapping). Only the owner or root
  // may take one: for another user's file only the times tell.
  bool leased = false;
  if (TakeLease(file, leased) == SkipReason::kHeldOpen) return SkipReason::kHeldOpen;
  input.leased = leased;
  input.file = std::move(file);
  input.size = opened.st_size;
  input.facts = std::move(facts);
  input.found = EntryAt{std::move(folder), std::move(name), entry.path};
  return SkipReason::kNone;
}

SkipReason OpenInput(const std::string& path, Input& input) {
  EntryAt entry;
  const SkipReason opened = OpenFolderOf(path, entry);
  return opened != SkipReason::kNone ? opened : OpenInput(entry, input);
}

namespace {

// Ends the read lease that OpenInput took: true when it held to the end, so
// that no program opened the input for writing while it was read (one that
// did waits in its open until now, and writes after).
bool LetLeaseGo(const Input& input) {
  if (!input.leased) return true;
  const bool held = !LeaseBroken(input.file);
  ::fcntl(Descriptor(input.file), F_SETLEASE, F_UNLCK);
  return held;
}

}  // namespace

bool ReadWhole(const Input& input, char* into, std::int64_t count) {
  const int file = Descriptor(input.file);
  // A byte more than the file should hold is asked for with the rest, so
  // that one read tells also whether the file ends there: nothing keeps a
  // writer out on POSIX, and rewriting a file that grew since its size was
  // asked would cut what it gained.
  char extra;
  std::int64_t done = 0;
  for (;;) {
    const std::size_t request = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, kLargestRequest));
    struct iovec pieces[2] = {{into + done, request}, {&extra, 1}};
    const bool last = done + static_cast<std::int64_t>(request) == count;
    const ssize_t got = ::preadv(file, pieces, last ? 2 : 1, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The end, early or where it should be.
    if (got == 0) return done == count && LetLeaseGo(input);
    done += got;
    // Past the size: the file grew.
    if (done > count) return false;
    // A read that came back short of a request that reached past the size
    // ended at the file's end.
    if (last && done == count && static_cast<std::size_t>(got) <= request) {
      return LetLeaseGo(input);
    }
  }
}

}  // namespace pagewash::file_io
