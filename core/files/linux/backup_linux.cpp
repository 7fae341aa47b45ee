#include "core/files/linux/backup_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "core/files/file_io_common.h"
#include "core/files/linux/leftover_names_linux.h"
#include "core/files/linux/folder_naming_lock.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"

namespace pagewash::file_io {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The backup names taken in this process, by folder and name: a second
// file whose backup would go to the same name would replace the first
// one's, which then keeps its new content with no backup.
struct TakenNames {
  std::mutex lock;
  std::set<std::tuple<dev_t, ino_t, std::string>> names;
};

TakenNames& Taken() {
  static TakenNames taken;
  return taken;
}

bool Take(const BackupSpot& spot) {
  TakenNames& taken = Taken();
  const std::lock_guard<std::mutex> hold(taken.lock);
  return taken.names.emplace(spot.folder_look.st_dev, spot.folder_look.st_ino, spot.name).second;
}

SkipReason BackupFailure(int error) {
  switch (error) {
    case ENOMEM: return SkipReason::kOutOfMemory;
    case EMFILE:
    case ENFILE: return SkipReason::kTooManyOpenFiles;
    default: return SkipReason::kBackupFailed;
  }
}

// Why the folder `name` in `folder` could not be opened as one (ELOOP or
// ENOTDIR): a link, or something else, stands there.
SkipReason NotAFolder(int folder, const std::string& name) {
  struct stat entry;
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
    return SkipReason::kBackupIsLink;
  }
  return SkipReason::kBackupFailed;
}

// A sticky folder keeps other users' entries for them, its owner and root
// excepted.
bool MayReplaceEntry(const struct stat& folder, const struct stat& entry, uid_t me) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  return me == 0 || entry.st_uid == me || folder.st_uid == me;
}

// Gives the open file `file` the name `name` in `folder`.
bool LinkOpenFile(int file, int folder, const std::string& name) {
  if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
  // Without CAP_DAC_READ_SEARCH: through /proc, which follows to the file.
  return ::linkat(AT_FDCWD, ProcPathOf(file).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) ==
         0;
}

// The bytes of `from`, from its start to its end, to the empty `to`.
bool CopyBytes(int from, int to) {
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, std::size_t{1} << 30, 0);
    if (copied == 0) return true;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // Not between these two file systems (or not on this kernel): by hand.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    in += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done),
                                   out);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
      out += put;
    }
  }
}

// The extended attributes of `from` that this user may set, to `to`. The
// ACLs ("system.") are given with the mode; whatever else cannot be set
// (another namespace's, a file system without them) stays behind.
void CopyAttributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t listed = ::flistxattr(from, names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  for (ssize_t at = 0; at < listed;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("system.", 0) == 0) continue;
    const ssize_t length = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
  }
}

// A copy of `original` on the spot's file system, flushed and named there.
SkipReason CopyToSpot(const BackupSpot& spot, int original, const FileFacts& input) {
  const int place = Descriptor(*spot.folder);
  struct stat old;
  if (::fstat(original, &old) != 0) return BackupFailure(errno);
  // Unnamed until it is whole, where the file system can; else under a
  // short name, which a later run removes when this one is killed.
  std::string temporary;
  File copy(::openat(place, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  for (int attempt = 0; !copy.IsOpen() && attempt < 64; ++attempt) {
    if (attempt == 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return BackupFailure(errno);
    }
    temporary = MakerStampedName(static_cast<std::uint32_t>(::getpid()), ThisBootTag());
    copy = File(::openat(place, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.IsOpen() && errno != EEXIST) return BackupFailure(errno);
  }
  if (!copy.IsOpen()) return SkipReason::kBackupFailed;
  struct Unname {
    int folder;
    const std::string& name;
    ~Unname() {
      if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
    }
  } unname{place, temporary};

  if (!CopyBytes(original, Descriptor(copy))) return BackupFailure(errno);
  // The owner, group, mode and ACL of the original, as far as this user
  // may give them; then what else it carries, and its times last, as each
  // change before would set them anew.
  struct stat made;
  if (::fstat(Descriptor(copy), &made) != 0) return BackupFailure(errno);
  NewFileStart start;
  start.owner = made.st_uid;
  start.group = made.st_gid;
  const SkipReason permitted = GiveReplacedPermissions(Descriptor(copy), input, start);
  if (permitted != SkipReason::kNone) return SkipReason::kBackupFailed;
  CopyAttributes(original, Descriptor(copy));
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  if (::futimens(Descriptor(copy), times) != 0) return BackupFailure(errno);
  if (::fsync(Descriptor(copy)) != 0) return BackupFailure(errno);

  if (temporary.empty()) {
    if (!LinkOpenFile(Descriptor(copy), place, spot.name)) {
      return errno == EEXIST ? SkipReason::kChangedMeanwhile : BackupFailure(errno);
    }
    return SkipReason::kNone;
  }
  if (::renameat2(place, temporary.c_str(), place, spot.name.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? SkipReason::kChangedMeanwhile : BackupFailure(errno);
  }
  temporary.clear();
  return SkipReason::kNone;
}

}  // namespace

SkipReason FindBackupSpot(const BackupPlace& place, const std::shared_ptr<const File>& folder,
                          const std::string& name, bool make, BackupSpot& spot) {
  spot = BackupSpot();
  if (place.under == nullptr) {
    spot.folder = folder;
    spot.name = name + place.suffix;
  } else {
    // Each folder on the way, from the backup folder down; the last
    // component is the file's own name.
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= place.relative.size();) {
      std::size_t end = place.relative.find('/', at);
      if (end == std::string::npos) end = place.relative.size();
      std::string part = place.relative.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return SkipReason::kBackupOutside;
      parts.push_back(std::move(part));
    }
    if (parts.empty()) return SkipReason::kBackupOutside;
    std::shared_ptr<const File> current = place.under;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const int parent = Descriptor(*current);
      File next(::openat(parent, parts[i].c_str(), kFolderFlags));
      if (!next.IsOpen() && errno == ENOENT) {
        if (!make) return SkipReason::kNone;  // made by the real run
        if (::mkdirat(parent, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
          return BackupFailure(errno);
        }
        // The new folder's entry reaches the device before anything in it
        // is relied on.
        if (::fsync(parent) != 0) return BackupFailure(errno);
        next = File(::openat(parent, parts[i].c_str(), kFolderFlags));
      }
      if (!next.IsOpen()) {
        return errno == ELOOP || errno == ENOTDIR ? NotAFolder(parent, parts[i])
                                                  : BackupFailure(errno);
      }
      current = std::make_shared<const File>(std::move(next));
    }
    spot.folder = std::move(current);
    spot.name = parts.back() + place.suffix;
  }
  if (::fstat(Descriptor(*spot.folder), &spot.folder_look) != 0) return BackupFailure(errno);
  // A backup folder that holds the file itself, with no suffix: the backup
  // would be the file's own name, and go with the old content.
  struct stat own;
  if (spot.name == name && ::fstat(Descriptor(*folder), &own) == 0 &&
      own.st_dev == spot.folder_look.st_dev && own.st_ino == spot.folder_look.st_ino) {
    return SkipReason::kBackupFailed;
  }
  return SkipReason::kNone;
}

SkipReason JudgeBackupName(const BackupSpot& spot, const FileFacts& input, uid_t me, bool take,
                           BackupNameLook& look) {
  look = BackupNameLook();
  if (spot.folder == nullptr) return SkipReason::kNone;
  if (take && !Take(spot)) return SkipReason::kBackupTaken;
  struct stat entry;
  if (::fstatat(Descriptor(*spot.folder), spot.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return SkipReason::kNone;
    return errno == ENAMETOOLONG ? SkipReason::kBackupFailed : BackupFailure(errno);
  }
  look.exists = true;
  if (S_ISLNK(entry.st_mode)) return SkipReason::kBackupIsLink;
  if (!S_ISREG(entry.st_mode)) return SkipReason::kBackupIsFolder;
  if (entry.st_dev == input.volume && entry.st_ino == input.index) {
    look.original = true;
    return SkipReason::kNone;
  }
  if ((entry.st_uid != me && entry.st_uid != input.owner) ||
      !MayReplaceEntry(spot.folder_look, entry, me)) {
    return SkipReason::kBackupOthers;
  }
  return SkipReason::kNone;
}

SkipReason MakeBackup(const BackupSpot& spot, const BackupNameLook& look, int original,
                      int folder, const std::string& name, const FileFacts& input,
                      struct stat& made) {
  const int place = Descriptor(*spot.folder);
  const char* backup = spot.name.c_str();
  bool linked_by_name = false;
  if (!look.original) {
    const FolderNamingLock one_at_a_time(spot.folder_look.st_dev, spot.folder_look.st_ino);
    // The earlier backup goes first: the original cannot be linked over it.
    // Killed in between, the file still holds its old content, which is
    // all that was promised while no backup of it exists.
    if (look.exists && ::unlinkat(place, backup, 0) != 0 && errno != ENOENT) {
      return BackupFailure(errno);
    }
    linked_by_name = original < 0;
    const bool linked = original >= 0 ? LinkOpenFile(original, place, spot.name)
                                      : ::linkat(folder, name.c_str(), place, backup, 0) == 0;
    if (!linked) {
      linked_by_name = false;
      // Something took the name since the look, or the original went.
      if (errno == EEXIST || errno == ENOENT) return SkipReason::kChangedMeanwhile;
      // Another file system (EXDEV), too many links, or a file whose second
      // name this user may not make (fs.protected_hardlinks): a copy.
      if (errno != EXDEV && errno != EMLINK && errno != EPERM) return BackupFailure(errno);
      File opened;
      if (original < 0) {
        opened = File(::openat(folder, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat got;
        if (!opened.IsOpen() || ::fstat(Descriptor(opened), &got) != 0 ||
            got.st_dev != input.volume || got.st_ino != input.index) {
          return SkipReason::kChangedMeanwhile;
        }
        original = Descriptor(opened);
      }
      const SkipReason copied = CopyToSpot(spot, original, input);
      if (copied != SkipReason::kNone) return copied;
    }
  }
  if (::fstatat(place, backup, &made, AT_SYMLINK_NOFOLLOW) != 0) return BackupFailure(errno);
  // Linked by its name, which another file may have taken since the look.
  if (linked_by_name && (made.st_dev != input.volume || made.st_ino != input.index)) {
    ::unlinkat(place, backup, 0);
    return SkipReason::kChangedMeanwhile;
  }
  return SkipReason::kNone;
}

void DropBackup(const BackupSpot& spot, const struct stat& made) {
  const int place = Descriptor(*spot.folder);
  struct stat now;
  if (::fstatat(place, spot.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    ::unlinkat(place, spot.name.c_str(), 0);
  }
}

}  // namespace pagewash::file_io
