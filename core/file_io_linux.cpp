// The file layer on POSIX, with Linux's O_TMPFILE, O_PATH, read leases and
// RENAME_EXCHANGE where they exist. Every step works from an opened folder
// and a name in it: the folders of a path are opened one by one without the
// kernel following links (posix_paths.cpp), so that a link or a renamed
// folder met on the way is judged once and never resolved again by a path.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/file_io_common.h"
#include "core/testing_hooks.h"
#include "core/posix_failure.h"
#include "core/posix_paths.h"
#include "core/posix_permissions.h"
#include "core/flush_linux.h"
#include "core/leftover_names_linux.h"
#include "core/naming_lock_posix.h"
#include "core/signals_held_posix.h"

namespace pagewash::file_io {
namespace {

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

std::atomic<bool> no_unnamed_files{false};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsFile(const struct stat& entry, const FileFacts& facts) {
  return entry.st_dev == facts.volume && entry.st_ino == facts.index;
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// True when `entry` has the size and times that were seen when the input
// was read: nobody wrote it since (as far as the clock's grain tells).
bool UnchangedSinceRead(const struct stat& entry, const FileFacts& facts) {
  return entry.st_size == facts.size && Nanoseconds(entry.st_mtim) == facts.modified_ns &&
         Nanoseconds(entry.st_ctim) == facts.changed_ns;
}

// True when `now` is what `then` was: the same entry, size and times.
bool SameLook(const struct stat& now, const struct stat& then) {
  return SameFile(now, then) && now.st_mode == then.st_mode && now.st_size == then.st_size &&
         Nanoseconds(now.st_mtim) == Nanoseconds(then.st_mtim) &&
         Nanoseconds(now.st_ctim) == Nanoseconds(then.st_ctim);
}

// A copy of the open folder `folder` for a replacement to keep.
SkipReason CopyFolder(const File& folder, File& copy) {
  copy = File(::fcntl(Descriptor(folder), F_DUPFD_CLOEXEC, 0));
  return copy.IsOpen() ? SkipReason::kNone : LookFailure(errno);
}

// True where this user may remove or rename `entry` in `folder`: a sticky
// folder keeps other users' entries for them, the folder's owner and root
// excepted.
bool MayReplaceEntry(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = ::geteuid();
  return me == 0 || entry.st_uid == me || folder.st_uid == me;
}

// True when another program has the file at `name` open for writing, told
// by a read lease, which the kernel refuses while any process holds the file
// open for writing. Only the file's owner (or a process with CAP_LEASE) may
// take one; where it cannot be asked, this says false. With `keep`, a lease
// taken stays held in *keep: a program that opens the file for writing from
// then on waits until it is let go, and breaking it shows in F_GETLEASE.
bool HeldOpenForWriting(int folder, const std::string& name, const struct stat& entry,
                        File* keep) {
  // Opened as the input is, so that a FIFO swapped in since the look is not.
  File file;
  struct stat opened;
  if (OpenRegularFile(folder, name, O_RDONLY | O_NONBLOCK, file, opened, nullptr) !=
          SkipReason::kNone ||
      !SameFile(opened, entry)) {
    return false;
  }
  // Should a writer open the file while the lease is held, the kernel
  // signals us to break it: with SIGURG, ignored unless handled, instead of
  // SIGIO, which would end the program.
  ::fcntl(Descriptor(file), F_SETSIG, SIGURG);
  if (::fcntl(Descriptor(file), F_SETLEASE, F_RDLCK) == 0) {
    if (keep != nullptr) {
      *keep = std::move(file);
    } else {
      ::fcntl(Descriptor(file), F_SETLEASE, F_UNLCK);
    }
    return false;
  }
  return errno == EAGAIN;
}

// True when a program opened the file of `lease` for writing since the
// lease was taken: it waits in its open, to write to that file.
bool LeaseBroken(const File& lease) {
  return lease.IsOpen() && ::fcntl(Descriptor(lease), F_GETLEASE) != F_RDLCK;
}

// Whether the regular file `entry` at `name` could be rewritten where it
// stands: what a plain write would be allowed, the same rules for the rename
// that replaces it instead. Asked without opening the file for writing,
// which would look like a writer to another program's (or another
// conversion's) read lease, and would break its lease.
SkipReason CheckRewritable(int folder, const std::string& name, const struct stat& entry) {
  // Read-only by its mode bits stays read-only for root as well, whom every
  // permission check lets write.
  if ((entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return SkipReason::kReadOnly;
  // Permission for this user (ACLs included), a read-only mount, an
  // immutable file.
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since the look: someone else is at work on it.
    return errno == ENOENT ? SkipReason::kChangedMeanwhile : SkipReason::kReadOnly;
  }
  // An append-only file may be opened for appending, which the permission
  // check allows, but not be replaced or cut.
  struct statx attributes;
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &attributes) == 0 &&
      (attributes.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
    return SkipReason::kReadOnly;
  }
  return SkipReason::kNone;
}

// What stands at the output now (`entry`), and whether it may be replaced.
// `exists` is false when nothing does. With `overwrite` the output must be
// the input, unchanged since it was read.
// With `lease`, a read lease taken on the output stays held there.
SkipReason LookAtOutput(int folder, const std::string& name, bool overwrite,
                       const FileFacts& input, struct stat& entry, bool& exists,
                       File* lease = nullptr) {
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    exists = false;
    if (errno != ENOENT) return LookFailure(errno);
    // The input that was read is gone: writing would bring it back.
    return overwrite ? SkipReason::kMissing : SkipReason::kNone;
  }
  exists = true;
  struct stat place;
  if (::fstat(folder, &place) != 0) return LookFailure(errno);
  if (S_ISLNK(entry.st_mode)) {
    // With `overwrite` links were followed to the file read: a link here
    // took its place since. A "~" name's link is replaced, not followed;
    // one that a sticky folder keeps for another user cannot be.
    if (overwrite) return SkipReason::kChangedMeanwhile;
    return MayReplaceEntry(place, entry) ? SkipReason::kNone : SkipReason::kUnsafeLink;
  }
  if (S_ISDIR(entry.st_mode)) return SkipReason::kFolder;
  if (!S_ISREG(entry.st_mode)) return SkipReason::kNotRegularFile;
  if (overwrite) {
    // Another file took the input's place since it was read.
    if (!IsFile(entry, input)) return SkipReason::kChangedMeanwhile;
  } else if (IsFile(entry, input)) {
    // The input itself at the "~" name (the dropped path is a link to it,
    // or a hard link): replacing the name would drop the input's content.
    return SkipReason::kInputAtOutputName;
  }
  if (!MayReplaceEntry(place, entry)) return SkipReason::kCannotCreate;
  const SkipReason rewritable = CheckRewritable(folder, name, entry);
  if (rewritable != SkipReason::kNone) return rewritable;
  if (HeldOpenForWriting(folder, name, entry, lease)) return SkipReason::kHeldOpen;
  // Looked at again once the lease is held: a writer that came and went
  // before it shows in the size and times, one that comes after breaks it.
  if (lease != nullptr && lease->IsOpen() && ::fstat(Descriptor(*lease), &entry) != 0) {
    return LookFailure(errno);
  }
  // Another program wrote to the input since it was read: the stripped old
  // content must not replace that.
  if (overwrite && !UnchangedSinceRead(entry, input)) return SkipReason::kChangedMeanwhile;
  return SkipReason::kNone;
}

// Gives the unnamed file `file` the name `name` in `folder`; fails with
// EEXIST when something has that name.
bool LinkUnnamed(int file, int folder, const std::string& name) {
  if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
  return ::linkat(AT_FDCWD, ProcPathOf(file).c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// The new file on its way, in the output's folder.
struct ReplacementState {
  File folder;
  std::string name;            // the output's name in `folder`
  File file;                   // the new content
  std::string temporary;       // the new file's name until it is renamed; empty while unnamed
  bool overwrite = false;
  FileFacts input;             // what OpenInput noted of the input
  struct stat replaced {};     // with `overwrite`: the file it replaces
  struct stat standing {};     // what stood at the name when it began, links followed
  bool anything_standing = false;
  struct stat seen {};         // what stood at the name itself when it began
  bool anything_seen = false;
  mode_t mode = 0;             // without `overwrite`: the mode bits the new file gets

  ReplacementState() = default;
  ReplacementState(const ReplacementState&) = delete;
  ReplacementState& operator=(const ReplacementState&) = delete;
  ~ReplacementState() {
    // Unnamed, the file goes with its descriptor; named, it must be removed.
    if (!temporary.empty()) ::unlinkat(Descriptor(folder), temporary.c_str(), 0);
  }
};

void EndReplacementState::operator()(ReplacementState* state) const { delete state; }

void SetNoUnnamedFilesForTesting(bool no_unnamed) { no_unnamed_files.store(no_unnamed); }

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
  // Links at the name are followed one by one, each judged; the file at
  // the end is looked at before it is opened, so that a FIFO, whose open
  // would release a waiting writer, or a device is never opened.
  std::string name = entry.name;
  File moved;
  struct stat followed;
  const SkipReason found = FollowLinks(Descriptor(*entry.folder), name, moved, followed);
  if (found != SkipReason::kNone) return found;
  if (S_ISDIR(followed.st_mode)) return SkipReason::kFolder;
  if (!S_ISREG(followed.st_mode)) return SkipReason::kNotRegularFile;
  const int folder = moved.IsOpen() ? Descriptor(moved) : Descriptor(*entry.folder);
  File file;
  struct stat opened;
  const SkipReason open_result = OpenRegularFile(folder, name, O_RDONLY, file, opened, &entry.path);
  if (open_result != SkipReason::kNone) return open_result;
  // The file opened must still be the one at the name: another one saved
  // there since is someone else's work.
  struct stat now;
  if (!SameFile(opened, followed) ||
      ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, opened)) {
    return SkipReason::kChangedMeanwhile;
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
  input.file = std::move(file);
  input.size = opened.st_size;
  input.facts = std::move(facts);
  return SkipReason::kNone;
}

SkipReason OpenInput(const std::string& path, Input& input) {
  EntryAt entry;
  const SkipReason opened = OpenFolderOf(path, entry);
  return opened != SkipReason::kNone ? opened : OpenInput(entry, input);
}

bool ReadWhole(const Input& input, char* into, std::int64_t count) {
  const int file = Descriptor(input.file);
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t request = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, kLargestRequest));
    const ssize_t got = ::pread(file, into + done, request, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file ends early
    done += got;
  }
  // Nothing keeps a writer out on POSIX: a file that grew since its size was
  // asked has more content than the buffer, and rewriting it would cut that.
  char extra;
  ssize_t got;
  do {
    got = ::pread(file, &extra, 1, count);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

namespace {

// The looks before anything is made: the output's folder, the file that
// links at the name lead to (with `overwrite`), and whether what stands
// there may be replaced.
SkipReason LookBeforeCreating(const EntryAt& output, bool overwrite, const FileFacts& input,
                              ReplacementState& state) {
  if (output.folder == nullptr) return SkipReason::kMissing;
  state.overwrite = overwrite;
  state.input = input;
  state.name = output.name;
  const SkipReason copied = CopyFolder(*output.folder, state.folder);
  if (copied != SkipReason::kNone) return copied;
  if (overwrite) {
    // A dropped link is written through, to the file that was read.
    File moved;
    const SkipReason found =
        FollowLinks(Descriptor(state.folder), state.name, moved, state.replaced);
    if (found != SkipReason::kNone) return found;
    if (moved.IsOpen()) state.folder = std::move(moved);
  }
  const int place = Descriptor(state.folder);
  const SkipReason checked =
      LookAtOutput(place, state.name, overwrite, input, state.seen, state.anything_seen);
  if (checked != SkipReason::kNone) return checked;
  state.anything_standing = ::fstatat(place, state.name.c_str(), &state.standing, 0) == 0;
  return SkipReason::kNone;
}

// Makes the new file in the state's folder: unnamed where the file system
// and /proc allow, otherwise under a short name. It stays private to this
// user until PlaceReplacement gives it its permissions.
SkipReason CreateNewFile(ReplacementState& state) {
  const int place = Descriptor(state.folder);
  // Unnamed, nobody else can open it: it is made with the input's mode
  // bits, and what the kernel leaves of them (the umask, or a folder's
  // default ACL in its place) is what the "~" file gets, never more.
  const mode_t wanted = state.overwrite ? 0600 : (state.input.permissions & 0777);
  if (no_unnamed_files.load()) {
    errno = EOPNOTSUPP;
  } else {
    state.file = File(::openat(place, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, wanted));
  }
  // Unnamed, the file can only be linked in through /proc without
  // CAP_DAC_READ_SEARCH; without /proc it gets a name from the start.
  if (state.file.IsOpen() && ::geteuid() != 0 &&
      ::access(ProcPathOf(Descriptor(state.file)).c_str(), F_OK) != 0) {
    state.file.Close();
    errno = EOPNOTSUPP;
  }
  if (state.file.IsOpen()) {
    struct stat made;
    if (::fstat(Descriptor(state.file), &made) != 0) return CreateFailure(errno);
    state.mode = made.st_mode & wanted;
    return SkipReason::kNone;
  }
  // Not every file system has unnamed files (EOPNOTSUPP; EISDIR or EINVAL
  // from kernels that predate them): then a short name, which a killed
  // process leaves behind. Named, the file is open to whoever may open it
  // while it is written: made for this user alone, whatever a default ACL
  // says, and given the input's mode less the umask later.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return CreateFailure(errno);
  state.mode = state.input.permissions & 0777 & ~CurrentUmask();
  for (int attempt = 0; attempt < 64 && !state.file.IsOpen(); ++attempt) {
    std::string temporary = TemporaryName(static_cast<std::uint32_t>(::getpid()), ThisBootTag());
    state.file = File(::openat(place, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0600));
    if (state.file.IsOpen()) {
      state.temporary = std::move(temporary);
    } else if (errno != EEXIST) {
      return CreateFailure(errno);
    }
  }
  return state.file.IsOpen() ? SkipReason::kNone : SkipReason::kCannotCreate;
}

}  // namespace

SkipReason BeginReplacement(const EntryAt& output, bool overwrite, const FileFacts& input,
                            Replacement& replacement) {
  RunTestingHook(TestingMoment::kInputRead, output.path);
  auto state = std::make_unique<ReplacementState>();
  const SkipReason looked = LookBeforeCreating(output, overwrite, input, *state);
  if (looked != SkipReason::kNone) return looked;
  const SkipReason made = CreateNewFile(*state);
  if (made != SkipReason::kNone) return made;
  replacement.Reset(state.release());
  return SkipReason::kNone;
}

SkipReason BeginReplacement(const std::string& output_path, bool overwrite,
                            const FileFacts& input, Replacement& replacement) {
  EntryAt output;
  const SkipReason opened = OpenFolderOf(output_path, output);
  return opened != SkipReason::kNone
             ? opened
             : BeginReplacement(output, overwrite, input, replacement);
}

SkipReason CheckReplacement(const EntryAt& output, bool overwrite, const FileFacts& input) {
  ReplacementState state;
  const SkipReason looked = LookBeforeCreating(output, overwrite, input, state);
  if (looked != SkipReason::kNone) return looked;
  // The new file needs a folder this user may write and search, on a
  // writable file system: what creating it would be refused for.
  if (::faccessat(Descriptor(state.folder), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return errno == ENOENT ? SkipReason::kMissing : CreateFailure(errno == EROFS ? EACCES : errno);
  }
  return SkipReason::kNone;
}

SkipReason WriteReplacement(Replacement& replacement, const char* bytes, std::size_t count) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t request = WritableNow(std::min(count - done, kLargestRequest));
    if (request == 0) return SkipReason::kDiskFull;  // an injected full disk
    const ssize_t put = ::write(Descriptor(state->file), bytes + done, request);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return WriteFailure(errno);
    if (put == 0) return SkipReason::kDiskFull;
    CountWritten(static_cast<std::size_t>(put));
    done += static_cast<std::size_t>(put);
  }
  return SkipReason::kNone;
}

SkipReason FlushReplacement(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  // A deferred write error (a full disk on delayed allocation) shows here.
  const int file = Descriptor(state->file);
  int error = 0;
  FlushEach(&file, 1, &error);
  return error == 0 ? SkipReason::kNone : WriteFailure(error);
}

namespace {

// Puts the named new file in place of the old one that `lease` holds, by
// exchanging the two names. A writer that opened the old file meanwhile
// (the lease broke) writes to it once the lease is let go: then the names
// are exchanged back and its work stays at the name. The old file, or the
// new one given back, goes with the short name.
SkipReason ExchangeUnlessWritten(ReplacementState& state, File& lease,
                                 Replacement& replacement) {
  const int folder = Descriptor(state.folder);
  const char* temporary = state.temporary.c_str();
  if (::renameat2(folder, temporary, folder, state.name.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: a plain rename, as the best left.
    if (errno != EINVAL && errno != ENOSYS) {
      return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
    }
    if (::renameat(folder, temporary, folder, state.name.c_str()) != 0) {
      return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
    }
    state.temporary.clear();
    replacement.Reset(nullptr);
    return SkipReason::kNone;
  }
  if (LeaseBroken(lease) &&
      ::renameat2(folder, temporary, folder, state.name.c_str(), RENAME_EXCHANGE) == 0) {
    return SkipReason::kChangedMeanwhile;  // the new file is removed with the state
  }
  // The new content is in place whether or not the old file's name can be
  // removed; one that stays is a short name that a later conversion here
  // removes once this process is gone.
  ::unlinkat(folder, temporary, 0);
  state.temporary.clear();
  replacement.Reset(nullptr);
  return SkipReason::kNone;
}

// The permissions come from the input, or from the file replaced, never
// from the folder (a set-group-ID folder's group, a default ACL).
SkipReason GivePermissions(const ReplacementState& state) {
  const int file = Descriptor(state.file);
  return state.overwrite ? GiveReplacedPermissions(file, state.replaced, state.input)
                         : GiveInputPermissions(file, state.input, state.mode);
}

// Writable, our descriptor would make the placed file look held open for
// writing to anyone who asks, another conversion of it included. The
// unnamed file is kept by a read-only descriptor instead (where /proc lets
// it be reopened); a named one needs none.
SkipReason KeepOnlyForReading(ReplacementState& state) {
  if (state.temporary.empty()) {
    File readable(::open(ProcPathOf(Descriptor(state.file)).c_str(),
                         O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (readable.IsOpen() && !state.file.Close()) return SkipReason::kWriteFailed;
    if (readable.IsOpen()) state.file = std::move(readable);
  } else if (!state.file.Close()) {
    return SkipReason::kWriteFailed;
  }
  return SkipReason::kNone;
}

// Gives the unnamed new file a short name just before the rename, which
// cannot take an unnamed file; a process killed between the two leaves
// that name, which tells a later conversion here that its maker is gone.
SkipReason NameForRename(ReplacementState& state, int unnamed, std::uint32_t boot) {
  const int folder = Descriptor(state.folder);
  for (int attempt = 0; attempt < 64 && state.temporary.empty(); ++attempt) {
    std::string temporary = TemporaryName(static_cast<std::uint32_t>(::getpid()), boot);
    if (LinkUnnamed(unnamed, folder, temporary)) {
      state.temporary = std::move(temporary);
    } else if (errno != EEXIST) {
      return CreateFailure(errno);
    }
  }
  return state.temporary.empty() ? SkipReason::kCannotCreate : SkipReason::kNone;
}

// Renames the named new file over the output. Where nothing stood at the
// last look (`exists` false), nothing that came since is replaced.
SkipReason RenameIntoPlace(ReplacementState& state, bool exists, Replacement& replacement) {
  const int folder = Descriptor(state.folder);
  int renamed = ::renameat2(folder, state.temporary.c_str(), folder, state.name.c_str(),
                           exists ? 0 : RENAME_NOREPLACE);
  // A file system that cannot refuse to replace: a plain rename, as before.
  if (renamed != 0 && errno == EINVAL && !exists) {
    renamed = ::renameat(folder, state.temporary.c_str(), folder, state.name.c_str());
  }
  if (renamed != 0) {
    if (errno == EEXIST) return SkipReason::kChangedMeanwhile;
    return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
  }
  state.temporary.clear();
  replacement.Reset(nullptr);
  return SkipReason::kNone;
}

// The last look: what stands at the name now (`exists`). A "~" file that
// another program made, replaced or wrote since the first look is left to
// it. The read lease taken on the output (`lease`) is held through the
// rename: a writer that opens the old file meanwhile breaks it and waits.
SkipReason LastLook(const ReplacementState& state, bool& exists, File& lease) {
  struct stat now;
  const SkipReason checked = LookAtOutput(Descriptor(state.folder), state.name, state.overwrite,
                                          state.input, now, exists, &lease);
  if (checked != SkipReason::kNone) return checked;
  if (!state.overwrite &&
      (exists != state.anything_seen || (exists && !SameLook(now, state.seen)))) {
    return SkipReason::kChangedMeanwhile;
  }
  return SkipReason::kNone;
}

// PlaceReplacement but for the folder's flush, which the caller makes.
SkipReason PlaceWithoutFolderFlush(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  const int folder = Descriptor(state->folder);
  const SkipReason permitted = GivePermissions(*state);
  if (permitted != SkipReason::kNone) return permitted;
  const SkipReason kept = KeepOnlyForReading(*state);
  if (kept != SkipReason::kNone) return kept;
  const int unnamed = Descriptor(state->file);

  bool exists = false;
  File lease;
  const SkipReason looked = LastLook(*state, exists, lease);
  if (looked != SkipReason::kNone) return looked;

  if (state->temporary.empty()) {
    // Where nothing stands yet, the new file takes the name in one step.
    if (!exists && LinkUnnamed(unnamed, folder, state->name)) {
      replacement.Reset(nullptr);
      return SkipReason::kNone;
    }
    // Another program's file took the name since the last look.
    if (!exists && errno == EEXIST) return SkipReason::kChangedMeanwhile;
  }
  // From the naming to the rename no signal sent to end the program lands
  // here, so that one sent on purpose leaves no named file behind, and no
  // other thread names or renames a file in this folder.
  const std::uint32_t boot = ThisBootTag();  // read before, not in between
  const CatchableSignalsHeld held;
  const FolderNamingLock one_at_a_time(folder);
  if (state->temporary.empty()) {
    const SkipReason named = NameForRename(*state, unnamed, boot);
    if (named != SkipReason::kNone) return named;
  }
  if (lease.IsOpen()) return ExchangeUnlessWritten(*state, lease, replacement);
  return RenameIntoPlace(*state, exists, replacement);
}

// The new names are durable only once the folders' entries are on disk too.
// Best effort, once per folder, all folders flushed together: the new
// content is in place whether or not this succeeds, and a folder opened as a
// mere place cannot be flushed. The content itself was flushed before the
// rename, so until then a power loss leaves the old file under the name,
// never an empty one. A folder met for the first time is also swept of the
// new files that killed conversions left there.
class FolderFlushes {
 public:
  void Note(const ReplacementState& state) {
    struct stat folder;
    if (::fstat(Descriptor(state.folder), &folder) != 0) return;
    for (const Noted& noted : noted_) {
      if (noted.device == folder.st_dev && noted.inode == folder.st_ino) return;
    }
    RemoveLeftoversOnce(Descriptor(state.folder));
    const int copy = ::fcntl(Descriptor(state.folder), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) noted_.push_back(Noted{folder.st_dev, folder.st_ino, File(copy)});
  }
  ~FolderFlushes() {
    std::vector<int> folders;
    for (const Noted& noted : noted_) folders.push_back(Descriptor(noted.folder));
    std::vector<int> errors(folders.size(), 0);
    FlushEach(folders.data(), folders.size(), errors.data());
  }

 private:
  struct Noted {
    dev_t device;
    ino_t inode;
    File folder;
  };
  std::vector<Noted> noted_;
};

}  // namespace

SkipReason PlaceReplacement(Replacement& replacement) {
  Replacement* one = &replacement;
  SkipReason result = SkipReason::kNone;
  PlaceReplacements(&one, 1, &result);
  return result;
}

void FlushReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results) {
  // Each new file's own flush, all of them submitted at once: it waits for
  // these files' data only, never for another program's, and reaches the
  // device (or a FUSE or network file system's server) for each file, with
  // its own result.
  std::vector<int> files(count, -1);
  std::vector<int> errors(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (const ReplacementState* state = batch[i]->state()) files[i] = Descriptor(state->file);
  }
  FlushEach(files.data(), count, errors.data());
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i] < 0) {
      results[i] = SkipReason::kWriteFailed;  // nothing was written
    } else {
      results[i] = errors[i] == 0 ? SkipReason::kNone : WriteFailure(errors[i]);
    }
  }
}

void PlaceReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results) {
  FolderFlushes flushes;
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i] != SkipReason::kNone) continue;
    const ReplacementState* state = batch[i]->state();
    if (state == nullptr) {
      results[i] = SkipReason::kWriteFailed;
      continue;
    }
    flushes.Note(*state);
    results[i] = PlaceWithoutFolderFlush(*batch[i]);
  }
}

bool WouldReplace(const Replacement& replacement, const FileFacts& file) {
  const ReplacementState* state = replacement.state();
  if (state == nullptr) return false;
  if (state->overwrite) {
    return state->replaced.st_dev == file.volume && state->replaced.st_ino == file.index;
  }
  return state->anything_standing && state->standing.st_dev == file.volume &&
         state->standing.st_ino == file.index;
}

}  // namespace pagewash::file_io

// The gathering write of kept ranges.
#include <sys/uio.h>

#include "core/kept_ranges.h"

namespace pagewash::file_io {
namespace {

// The most pieces one writev takes (IOV_MAX on Linux).
constexpr std::size_t kMostPieces = 1024;

}  // namespace

SkipReason WriteReplacementRanges(Replacement& replacement, const char* base,
                                  const KeptRange* ranges, std::size_t count) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  std::size_t range = 0;  // the first range not yet written whole
  std::size_t into = 0;   // bytes of it already written
  while (range < count) {
    // As many ranges as one request takes, within the largest request.
    struct iovec pieces[kMostPieces];
    std::size_t pieces_used = 0;
    std::size_t request = 0;
    for (std::size_t r = range; r < count && pieces_used < kMostPieces; ++r) {
      const std::size_t skip = r == range ? into : 0;
      const std::size_t size = std::min(ranges[r].size - skip, kLargestRequest - request);
      pieces[pieces_used].iov_base = const_cast<char*>(base + ranges[r].offset + skip);
      pieces[pieces_used].iov_len = size;
      ++pieces_used;
      request += size;
      if (request == kLargestRequest) break;
    }
    // An injected full disk lets only part of the request through.
    const std::size_t allowed = WritableNow(request);
    if (allowed == 0) return SkipReason::kDiskFull;
    for (std::size_t i = 0, left = allowed; i < pieces_used; ++i) {
      pieces[i].iov_len = std::min(pieces[i].iov_len, left);
      left -= pieces[i].iov_len;
      if (left == 0) pieces_used = i + 1;
    }
    const ssize_t put = ::writev(Descriptor(state->file), pieces, static_cast<int>(pieces_used));
    if (put < 0 && errno == EINTR) continue;
    // EFAULT too: a page of a mapped input that vanished as the file shrank.
    if (put < 0) return WriteFailure(errno);
    if (put == 0) return SkipReason::kDiskFull;
    CountWritten(static_cast<std::size_t>(put));
    for (std::size_t left = static_cast<std::size_t>(put); left > 0;) {
      const std::size_t rest = ranges[range].size - into;
      if (left < rest) {
        into += left;
        left = 0;
      } else {
        left -= rest;
        ++range;
        into = 0;
      }
    }
  }
  return SkipReason::kNone;
}

}  // namespace pagewash::file_io
