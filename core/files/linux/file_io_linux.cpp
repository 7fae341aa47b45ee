// The file layer on POSIX, with Linux's O_TMPFILE, O_PATH, read leases and
// RENAME_EXCHANGE where they exist. Every step works from an opened folder
// and a name in it: the folders of a path are opened one by one without the
// kernel following links (paths.cpp), so that a link or a renamed
// folder met on the way is judged once and never resolved again by a path.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/linux/backup_linux.h"
#include "core/files/file_io.h"
#include "core/files/file_io_common.h"
#include "core/files/linux/folder_look_linux.h"
#include "core/files/testing_hooks.h"
#include "core/files/linux/posix_failure.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"
#include "core/files/linux/flush_linux.h"
#include "core/files/linux/leftover_names_linux.h"
#include "core/files/linux/folder_naming_lock.h"
#include "core/files/linux/signals_held_posix.h"

namespace pagewash::file_io {
namespace {

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

std::atomic<bool> no_unnamed_files{false};

// Set once linking by the descriptor alone was refused (it takes
// CAP_DAC_READ_SEARCH): from then on new files are linked through /proc
// first, without asking in vain each time.
std::atomic<bool> link_through_proc{false};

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

// What stands at a name, not following a link, with the attributes
// (append-only, immutable) that stat leaves out: one question for both.
struct EntryLook {
  struct stat entry {};
  std::uint64_t attributes = 0;
};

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

// Who converts: asked once for each batch that is put in place.
struct Asker {
  uid_t user = 0;
  gid_t group = 0;
  pid_t process = 0;
};

// True where the user `me` may remove or rename `entry` in `folder`: a
// sticky folder keeps other users' entries for them, the folder's owner and
// root excepted.
bool MayReplaceEntry(const struct stat& folder, const struct stat& entry, uid_t me) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  return me == 0 || entry.st_uid == me || folder.st_uid == me;
}

// True when a lease's break must be signalled with SIGURG, ignored unless
// handled, set for each leased file, instead of SIGIO, which would end the
// program. Where nobody handles SIGIO, it is ignored once for the whole
// process instead; a program that handles it keeps its handler.
bool LeaseSignalNeedsSetting() {
  static const bool needs = [] {
    struct sigaction now;
    if (::sigaction(SIGIO, nullptr, &now) != 0) return true;
    if ((now.sa_flags & SA_SIGINFO) != 0) return true;
    if (now.sa_handler == SIG_IGN) return false;
    if (now.sa_handler != SIG_DFL) return true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGIO, &ignore, nullptr) != 0;
  }();
  return needs;
}

// Takes a read lease on `file`, which the kernel refuses while any process
// holds the file open for writing (kHeldOpen). Held, a program that opens
// the file for writing from then on waits until it is let go, and breaking
// it shows in F_GETLEASE. Only the file's owner (or a process with
// CAP_LEASE) may take one; where it cannot be asked, `held` stays false.
SkipReason TakeLease(const File& file, bool& held) {
  held = false;
  const int descriptor = Descriptor(file);
  if (LeaseSignalNeedsSetting()) ::fcntl(descriptor, F_SETSIG, SIGURG);
  if (::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
    held = true;
    return SkipReason::kNone;
  }
  return errno == EAGAIN ? SkipReason::kHeldOpen : SkipReason::kNone;
}

// True when a program opened the file of `lease` for writing since the
// lease was taken: it waits in its open, to write to that file.
bool LeaseBroken(const File& lease) {
  return lease.IsOpen() && ::fcntl(Descriptor(lease), F_GETLEASE) != F_RDLCK;
}

// Whether the regular file `look` at `name` could be rewritten where it
// stands: what a plain write would be allowed, the same rules for the rename
// that replaces it instead. Asked without opening the file for writing,
// which would look like a writer to another program's (or another
// conversion's) read lease, and would break its lease.
SkipReason CheckRewritable(int folder, const std::string& name, const EntryLook& look,
                           uid_t me) {
  const struct stat& entry = look.entry;
  // Read-only by its mode bits stays read-only for root as well, whom every
  // permission check lets write.
  if ((entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return SkipReason::kReadOnly;
  // An append-only file may be opened for appending, which the permission
  // check allows, but not be replaced or cut.
  if ((look.attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
    return SkipReason::kReadOnly;
  }
  // Root may write whatever has a write bit, and the owner's permission is
  // the owner's bits alone (an ACL speaks for others only): the kernel need
  // not be asked. A read-only mount refuses the new file itself.
  if (me == 0 || (entry.st_uid == me && (entry.st_mode & S_IWUSR) != 0)) {
    return SkipReason::kNone;
  }
  // Permission for this user, ACLs included.
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since the look: someone else is at work on it.
    return errno == ENOENT ? SkipReason::kChangedMeanwhile : SkipReason::kReadOnly;
  }
  return SkipReason::kNone;
}

// A link standing at the output. With `overwrite` links were followed to
// the file read: a link here took its place since. A "~" name's link is
// replaced, not followed; one that a sticky folder keeps for another user
// cannot be.
SkipReason JudgeLinkAtOutput(const FolderLook& folder, const struct stat& link, bool overwrite,
                             uid_t me) {
  if (overwrite) return SkipReason::kChangedMeanwhile;
  return MayReplaceEntry(folder.entry, link, me) ? SkipReason::kNone : SkipReason::kUnsafeLink;
}

// Whether what stands at the output (`look`, not a link) may be replaced:
// the rules of the last look before the rename, which a dry run applies
// too. With `overwrite` it must be the input, unchanged since it was read.
SkipReason JudgeOutput(int folder_descriptor, const FolderLook& folder, const std::string& name,
                       const EntryLook& look, bool overwrite, const FileFacts& input,
                       uid_t me) {
  const struct stat& entry = look.entry;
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
  if (!MayReplaceEntry(folder.entry, entry, me)) return SkipReason::kCannotCreate;
  const SkipReason rewritable = CheckRewritable(folder_descriptor, name, look, me);
  if (rewritable != SkipReason::kNone) return rewritable;
  // Another program wrote to the input since it was read: the stripped old
  // content must not replace that.
  if (overwrite && !UnchangedSinceRead(entry, input)) return SkipReason::kChangedMeanwhile;
  return SkipReason::kNone;
}

// Gives the unnamed file `file` the name `name` in `folder`; fails with
// EEXIST when something has that name.
bool LinkUnnamed(int file, int folder, const std::string& name) {
  if (!link_through_proc.load(std::memory_order_relaxed)) {
    if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    link_through_proc.store(true, std::memory_order_relaxed);
  }
  return ::linkat(AT_FDCWD, ProcPathOf(file).c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// The new file on its way, in the output's folder.
struct ReplacementState {
  std::shared_ptr<const File> folder;
  std::string name;            // the output's name in `folder`
  File file;                   // the new content
  std::string temporary;       // the new file's name until it is renamed; empty while unnamed
  bool overwrite = false;
  FileFacts input;             // what OpenInput noted of the input
  // The file to be replaced, open for reading to hold a read lease on it:
  // with `overwrite` the input as OpenInput opened it (leased just before
  // the rename), for a "~" name the earlier "~" file (leased from the first
  // look on). Empty where there is none, or where it is opened at the last
  // look.
  File lease;
  bool leased = false;
  std::optional<struct stat> seen;      // what stood at a "~" name itself at the first look
  std::optional<struct stat> standing;  // the same, links followed
  NewFileStart start;          // what the new file was given at its making
  // The new file open for reading alone, holding its maker's mark
  // (HoldMakersMark) from the moment `file`, which held it till then, is
  // closed before the rename, until the short name is gone.
  File mark;
  // A "~" file's input where OpenInput found it (empty where not known):
  // the file read must still stand there when its result is put in place.
  EntryAt input_found;
  // With `overwrite`, where the original is kept (KeepBackup), and once the
  // placing made it, what it made.
  BackupPlace backup;
  BackupSpot backup_spot;
  struct stat backup_made {};
  bool backup_by_us = false;  // false also where the original stood there already
  bool backup_is_original = false;  // the original's own inode, not a copy
  bool exists = false;        // something stood at the name at the last look

  ReplacementState() = default;
  ReplacementState(const ReplacementState&) = delete;
  ReplacementState& operator=(const ReplacementState&) = delete;
  ~ReplacementState() {
    // Unnamed, the file goes with its descriptor; named, it must be removed.
    if (!temporary.empty()) ::unlinkat(Descriptor(*folder), temporary.c_str(), 0);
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

namespace {

// The first look at a "~" name: what stands there (`seen`), and where that
// is a regular file, the file open for reading under a read lease, taken
// as the input is (never opening a FIFO or a device), so that a program
// that opens it for writing from then on is seen.
SkipReason FirstLookAtTildeName(ReplacementState& state, const FolderLook& folder) {
  const int place = Descriptor(*state.folder);
  const File entry(::openat(place, state.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.IsOpen()) return errno == ENOENT ? SkipReason::kNone : LookFailure(errno);
  struct stat seen;
  if (::fstat(Descriptor(entry), &seen) != 0) return LookFailure(errno);
  state.seen = seen;
  if (S_ISLNK(seen.st_mode)) {
    struct stat standing;
    if (::fstatat(place, state.name.c_str(), &standing, 0) == 0) state.standing = standing;
    return JudgeLinkAtOutput(folder, seen, false, ::geteuid());
  }
  state.standing = seen;
  if (S_ISDIR(seen.st_mode)) return SkipReason::kFolder;
  if (!S_ISREG(seen.st_mode)) return SkipReason::kNotRegularFile;
  if (IsFile(seen, state.input)) return SkipReason::kInputAtOutputName;
  if ((seen.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return SkipReason::kReadOnly;
  // A file that this user may not read cannot be leased; it is replaced
  // without (and a writer of it is not seen).
  if (ReopenLookedAt(place, state.name, entry, seen, O_RDONLY | O_NONBLOCK, state.lease) !=
      SkipReason::kNone) {
    return SkipReason::kNone;
  }
  const SkipReason leased = TakeLease(state.lease, state.leased);
  if (!state.leased) state.lease.Close();
  return leased;
}

// The looks before anything is made: the output's folder, the file that
// links at the name lead to (with `overwrite`), and what stands at a "~"
// name. The other rules are the last look's, just before the rename.
SkipReason LookBeforeCreating(const EntryAt& output, bool overwrite, const FileFacts& input,
                              ReplacementState& state) {
  if (output.folder == nullptr) return SkipReason::kMissing;
  state.overwrite = overwrite;
  state.input = input;
  state.folder = output.folder;
  state.name = output.name;
  if (overwrite) {
    // A dropped link is written through, to the file that was read.
    File moved;
    struct stat replaced;
    const SkipReason found =
        FollowLinks(Descriptor(*output.folder), state.name, moved, replaced);
    if (found != SkipReason::kNone) return found;
    if (moved.IsOpen()) state.folder = std::make_shared<const File>(std::move(moved));
    if (S_ISDIR(replaced.st_mode)) return SkipReason::kFolder;
    if (!S_ISREG(replaced.st_mode)) return SkipReason::kNotRegularFile;
    if (!IsFile(replaced, input)) return SkipReason::kChangedMeanwhile;
    if ((replaced.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return SkipReason::kReadOnly;
    return SkipReason::kNone;
  }
  FolderLook folder;
  if (!LookAtFolder(state.folder, folder)) return LookFailure(errno);
  return FirstLookAtTildeName(state, folder);
}

// Makes the new file in the state's folder: unnamed where the file system
// and /proc allow, otherwise under a short name.
SkipReason CreateNewFile(ReplacementState& state) {
  const int place = Descriptor(*state.folder);
  // Unnamed, nobody else can open it: a "~" file is made with the input's
  // mode bits, and what the kernel leaves of them (the umask, or a folder's
  // default ACL in its place) is what it gets, never more. A rewritten
  // file gets its old mode at placing.
  const mode_t wanted = state.overwrite ? 0600 : (state.input.permissions & 0777);
  if (no_unnamed_files.load()) {
    errno = EOPNOTSUPP;
  } else if (ProcReopensFiles() || ::geteuid() == 0) {
    // Without /proc, an unnamed file can be linked in only with
    // CAP_DAC_READ_SEARCH.
    // Open for reading too, so that its maker's mark, a write lock from
    // here on, can become a read lock before the descriptor is closed.
    state.file = File(::openat(place, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, wanted));
  } else {
    errno = EOPNOTSUPP;
  }
  if (state.file.IsOpen()) {
    // Marked before it can have a name, so that a sweep never takes it
    // for a dead maker's. Unnamed, nothing can hold it: a refusal means
    // only that this file system keeps no such locks.
    HoldMakersMark(Descriptor(state.file));
    return SkipReason::kNone;
  }
  // Not every file system has unnamed files (EOPNOTSUPP; EISDIR or EINVAL
  // from kernels that predate them): then a short name, which a killed
  // process leaves behind. Named, the file is open to whoever may open it
  // while it is written: made for this user alone, whatever a default ACL
  // says, and given the input's mode less the umask later.
  if (errno == EROFS && (state.overwrite || state.seen)) return SkipReason::kReadOnly;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return CreateFailure(errno);
  state.start.made_private = true;
  state.start.due = state.input.permissions & 0777 & ~CurrentUmask();
  for (int attempt = 0; attempt < 64 && !state.file.IsOpen(); ++attempt) {
    std::string temporary = MakerStampedName(static_cast<std::uint32_t>(::getpid()), ThisBootTag());
    state.file = File(::openat(place, temporary.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0600));
    if (state.file.IsOpen()) {
      // Named from the start, the file stands unmarked for a moment: a
      // sweep that took it for a dead maker's in that moment holds it now
      // and removes it. Refused the mark for that, it is left to the sweep
      // and another name is taken.
      if (!HoldMakersMark(Descriptor(state.file)) && errno == EAGAIN) {
        state.file.Close();
        continue;
      }
      state.temporary = std::move(temporary);
    } else if (errno != EEXIST) {
      return errno == EROFS && (state.overwrite || state.seen) ? SkipReason::kReadOnly
                                                                       : CreateFailure(errno);
    }
  }
  return state.file.IsOpen() ? SkipReason::kNone : SkipReason::kCannotCreate;
}

// The last look: what stands at the name now, and whether it may be
// replaced (`exists` false where nothing does). A rewritten file is leased
// first, so that a writer that came and went before shows in its size and
// times and one that comes after breaks the lease; it must still be the
// input at its name. A "~" name must hold what the first look saw there,
// leased since.
SkipReason LastLook(ReplacementState& state, const FolderLook& folder, uid_t me, bool& exists) {
  const int place = Descriptor(*state.folder);
  exists = false;
  if (state.overwrite) {
    if (!state.lease.IsOpen()) {
      // Not kept from the read (a big input's mapping, a dry run): opened
      // again as the input was; what stands there is judged below.
      struct stat opened;
      if (OpenRegularFile(place, state.name, O_RDONLY | O_NONBLOCK, state.lease, opened,
                          nullptr) != SkipReason::kNone ||
          !IsFile(opened, state.input)) {
        state.lease.Close();
      }
    }
    if (state.lease.IsOpen() && !state.leased) {
      const SkipReason leased = TakeLease(state.lease, state.leased);
      if (leased != SkipReason::kNone) return leased;
    }
  } else {
    // Another file saved under the input's name since it was read, or the
    // input written since (its size or times are not those it had when it
    // was opened, before the read): this result is no longer its "~" file,
    // and may hold some old bytes and some new.
    const EntryAt& found = state.input_found;
    struct stat at_name;
    if (found.folder != nullptr &&
        (::fstatat(Descriptor(*found.folder), found.name.c_str(), &at_name,
                   AT_SYMLINK_NOFOLLOW) != 0 ||
         !IsFile(at_name, state.input) || !UnchangedSinceRead(at_name, state.input))) {
      return SkipReason::kChangedMeanwhile;
    }
    // Nothing stood at the "~" name: the new file's link says whether
    // anything came.
    if (!state.seen) return SkipReason::kNone;
  }
  EntryLook now;
  if (!LookAtEntry(place, state.name, now)) {
    if (errno != ENOENT) return LookFailure(errno);
    // The input that was read is gone: writing would bring it back. A "~"
    // file that went is another program's doing.
    return state.overwrite ? SkipReason::kMissing : SkipReason::kChangedMeanwhile;
  }
  exists = true;
  if (!state.overwrite && (!state.seen || !SameLook(now.entry, *state.seen))) {
    return SkipReason::kChangedMeanwhile;
  }
  if (S_ISLNK(now.entry.st_mode)) return JudgeLinkAtOutput(folder, now.entry, state.overwrite, me);
  return JudgeOutput(place, folder, state.name, now, state.overwrite, state.input, me);
}

}  // namespace

SkipReason BeginReplacement(const EntryAt& output, bool overwrite, const FileFacts& input,
                            Replacement& replacement, Input* open_input) {
  RunTestingHook(TestingMoment::kInputRead, output.path);
  auto state = std::make_unique<ReplacementState>();
  SkipReason looked = SkipReason::kNone;
  if (overwrite && open_input != nullptr && open_input->file.IsOpen() &&
      open_input->found.folder != nullptr) {
    // The input, as it was found and opened, is the file to rewrite: its
    // folder, its name there, its descriptor for the last look and the
    // lease, so that it is not looked up and opened again.
    state->overwrite = true;
    state->input = input;
    state->folder = open_input->found.folder;
    state->name = open_input->found.name;
    state->lease = std::move(open_input->file);
    if ((input.permissions & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) looked = SkipReason::kReadOnly;
  } else {
    if (open_input != nullptr) {
      open_input->file.Close();
      if (!overwrite) state->input_found = open_input->found;
    }
    looked = LookBeforeCreating(output, overwrite, input, *state);
  }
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
  if (::faccessat(Descriptor(*state.folder), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT) return SkipReason::kMissing;
    if (errno == EROFS && (overwrite || state.seen)) return SkipReason::kReadOnly;
    return CreateFailure(errno == EROFS ? EACCES : errno);
  }
  // Then the rules that the last look before the rename applies.
  FolderLook folder;
  if (!LookAtFolder(state.folder, folder)) return LookFailure(errno);
  bool exists = false;
  return LastLook(state, folder, ::geteuid(), exists);
}

SkipReason KeepBackup(Replacement& replacement, const BackupPlace& place) {
  ReplacementState* state = replacement.state();
  if (state == nullptr || !place.wanted || !state->overwrite) return SkipReason::kNone;
  state->backup = place;
  // Looked at now too, so that a file whose backup name is taken is not
  // written in vain; the placing looks again.
  BackupSpot spot;
  BackupNameLook look;
  const SkipReason found = FindBackupSpot(place, state->folder, state->name, false, spot);
  return found != SkipReason::kNone
             ? found
             : JudgeBackupName(spot, state->input, ::geteuid(), false, look);
}

SkipReason CheckBackup(const EntryAt& output, const FileFacts& input, const BackupPlace& place) {
  if (!place.wanted) return SkipReason::kNone;
  ReplacementState state;
  const SkipReason looked = LookBeforeCreating(output, true, input, state);
  if (looked != SkipReason::kNone) return looked;
  BackupSpot spot;
  BackupNameLook look;
  SkipReason judged = FindBackupSpot(place, state.folder, state.name, false, spot);
  if (judged == SkipReason::kNone) judged = JudgeBackupName(spot, input, ::geteuid(), true, look);
  if (judged != SkipReason::kNone || spot.folder == nullptr) return judged;
  // The backup needs a folder this user may write, on a writable mount.
  if (::faccessat(Descriptor(*spot.folder), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return SkipReason::kBackupFailed;
  }
  return SkipReason::kNone;
}

SkipReason OpenBackupFolder(const std::string& path, bool make,
                            std::shared_ptr<const File>& folder) {
  folder.reset();
  // Every component, the last one too, opened as the folders of a path
  // are: a link planted at the folder's name (in a shared /tmp) must not
  // send the backups, and the replacing of files at their names, elsewhere.
  File opened;
  SkipReason found = OpenFolderSafely(AT_FDCWD, path, opened);
  if (found == SkipReason::kMissing) {
    // Only the last component is made; its parent must be there, and the
    // name free (not a file, nor a link that leads nowhere). A dry run
    // asks the same.
    EntryAt entry;
    const SkipReason parent = OpenFolderOf(path, entry);
    if (parent != SkipReason::kNone) return parent;
    const int place = Descriptor(*entry.folder);
    struct stat standing;
    if (::fstatat(place, entry.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) return found;
    if (!make) return SkipReason::kNone;
    if (::mkdirat(place, entry.name.c_str(), 0700) != 0 && errno != EEXIST) {
      return CreateFailure(errno);
    }
    if (::fsync(place) != 0) return WriteFailure(errno);
    found = OpenFolderSafely(AT_FDCWD, path, opened);
  }
  if (found != SkipReason::kNone) return found;
  folder = std::make_shared<const File>(std::move(opened));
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

// Puts the named new file in place of the old one that the state's lease
// holds, by exchanging the two names. A writer that opened the old file
// meanwhile (the lease broke) writes to it once the lease is let go: then
// the names are exchanged back and its work stays at the name. The old
// file, or the new one given back, goes with the short name.
SkipReason ExchangeUnlessWritten(ReplacementState& state) {
  const int folder = Descriptor(*state.folder);
  const char* temporary = state.temporary.c_str();
  // After the exchange the short name holds the old file until it is
  // removed: it carries the maker's mark too, through the lease's
  // descriptor, so that a sweep leaves it to this process (which may have
  // to give it its name back).
  HoldMakersMarkForReading(Descriptor(state.lease));
  if (::renameat2(folder, temporary, folder, state.name.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: a plain rename, as the best left.
    if (errno != EINVAL && errno != ENOSYS) {
      return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
    }
    if (::renameat(folder, temporary, folder, state.name.c_str()) != 0) {
      return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
    }
    state.temporary.clear();
    return SkipReason::kNone;
  }
  RunTestingHook(TestingMoment::kNamesExchanged, state.name);
  if (LeaseBroken(state.lease) &&
      ::renameat2(folder, temporary, folder, state.name.c_str(), RENAME_EXCHANGE) == 0) {
    return SkipReason::kChangedMeanwhile;  // the new file is removed with the state
  }
  // The new content is in place whether or not the old file's name can be
  // removed; one that stays is a short name that a later conversion here
  // removes once this process is gone.
  ::unlinkat(folder, temporary, 0);
  state.temporary.clear();
  return SkipReason::kNone;
}

// The permissions come from the input, or from the file replaced, never
// from the folder (a set-group-ID folder's group, a default ACL).
SkipReason GivePermissions(ReplacementState& state, const FolderLook& folder, const Asker& me) {
  NewFileStart start = state.start;
  start.owner = me.user;
  start.group = (folder.entry.st_mode & S_ISGID) != 0 ? folder.entry.st_gid : me.group;
  start.acl_inherited = folder.default_acl;
  const int file = Descriptor(state.file);
  return state.overwrite ? GiveReplacedPermissions(file, state.input, start)
                         : GiveInputPermissions(file, state.input, start);
}

// Gives the unnamed new file a short name just before the rename, which
// cannot take an unnamed file; a process killed between the two leaves
// that name, which tells a later conversion here that its maker is gone.
SkipReason NameForRename(ReplacementState& state, std::uint32_t process, std::uint32_t boot) {
  const int folder = Descriptor(*state.folder);
  const int unnamed = Descriptor(state.file);
  for (int attempt = 0; attempt < 64 && state.temporary.empty(); ++attempt) {
    std::string temporary = MakerStampedName(process, boot);
    if (LinkUnnamed(unnamed, folder, temporary)) {
      state.temporary = std::move(temporary);
    } else if (errno != EEXIST) {
      return CreateFailure(errno);
    }
  }
  return state.temporary.empty() ? SkipReason::kCannotCreate : SkipReason::kNone;
}

// Moves the new file's maker's mark from its writable descriptor to one
// open for reading alone, with no moment unmarked: the write lock becomes
// a read lock, the reader takes one too. False, with the writable
// descriptor still holding the mark, where the file cannot be opened for
// reading by its short name (its mode gives this user no read permission)
// or is no longer the new file.
bool MoveMarkToReader(ReplacementState& state) {
  const int folder = Descriptor(*state.folder);
  struct stat made;
  if (::fstat(Descriptor(state.file), &made) != 0) return false;
  state.mark = File(::openat(folder, state.temporary.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!state.mark.IsOpen() || ::fstat(Descriptor(state.mark), &opened) != 0 ||
      !SameFile(opened, made)) {
    state.mark.Close();
    return false;
  }
  // A file system without such locks had no mark to move.
  if (HoldMakersMarkForReading(Descriptor(state.file))) {
    HoldMakersMarkForReading(Descriptor(state.mark));
  }
  return true;
}

// Renames the named new file over the output. Where nothing stood at the
// last look (`exists` false), nothing that came since is replaced.
SkipReason RenameIntoPlace(ReplacementState& state, bool exists) {
  const int folder = Descriptor(*state.folder);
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
  return SkipReason::kNone;
}

// Puts the named new file in place of the old one whose backup is that
// file itself, by a rename: no short name of the old file is left over,
// as an exchange would leave one for a kill to strand. A writer that
// opened the old file meanwhile (the lease broke) gets it back at the
// name, by renaming the backup there, and the new file goes.
SkipReason RenameOverBackedUp(ReplacementState& state) {
  const SkipReason renamed = RenameIntoPlace(state, true);
  if (renamed != SkipReason::kNone) return renamed;
  RunTestingHook(TestingMoment::kNamesExchanged, state.name);
  if (!LeaseBroken(state.lease)) return SkipReason::kNone;
  const BackupSpot& spot = state.backup_spot;
  if (::renameat(Descriptor(*spot.folder), spot.name.c_str(), Descriptor(*state.folder),
                 state.name.c_str()) != 0) {
    return SkipReason::kNone;  // the new content stays, with its backup
  }
  state.backup_by_us = false;  // nothing left to remove
  return SkipReason::kChangedMeanwhile;
}

// Everything that putting the replacements of one batch in place shares:
// who converts, the ending signals held from the first naming on, the
// folders to flush once at the end.
class PlacingRound {
 public:
  PlacingRound() : me_{::geteuid(), ::getegid(), ::getpid()} {}
  PlacingRound(const PlacingRound&) = delete;
  PlacingRound& operator=(const PlacingRound&) = delete;

  // Putting one replacement in place, in two halves: the looks and the
  // backup, then the naming and the rename. Between the two, with backups,
  // FlushBackups makes the backups' names durable first. `folder` is then
  // the round's number for the replacement's folder, for FlushFolders.
  SkipReason Prepare(Replacement& replacement, std::size_t& folder);
  SkipReason Finish(Replacement& replacement);
  SkipReason FinishPlacing(Replacement& replacement);
  // Flushes the folders that the backups made so far went to, all together;
  // a replacement whose backup's folder could not be flushed is dropped
  // with its backup (its result kBackupFailed).
  void FlushBackups(Replacement* const* batch, std::size_t count, SkipReason* results);
  // Makes the backup of a prepared replacement that asks for one.
  SkipReason Back(ReplacementState& state);
  // Ends the round: lets the signals land, then makes the new names
  // durable with one flush per folder, all folders flushed together, and
  // sets `failed[f]` for each folder whose flush failed. The content was
  // flushed before the rename, so until the folder is on disk a power loss
  // leaves the old file under the name, never an empty one; after a failed
  // flush that may stay so, and the files placed there are not durable.
  // A folder opened as a mere place (this user may not read it) cannot be
  // asked to flush at all: the system writes its entries in its own time,
  // as for any program's rename, and its files count as placed.
  void FlushFolders(std::vector<bool>& failed);

 private:
  // A folder met for the first time is also swept of the new files that
  // killed conversions left there. Returns its number in the round.
  std::size_t Note(const std::shared_ptr<const File>& folder, const FolderLook& look) {
    for (std::size_t i = 0; i < noted_.size(); ++i) {
      if (noted_[i].folder == folder || SameFile(noted_[i].look, look.entry)) return i;
    }
    RemoveLeftoversOnce(Descriptor(*folder), look.entry.st_dev, look.entry.st_ino);
    noted_.push_back(Noted{folder, look.entry});
    return noted_.size() - 1;
  }

  struct Noted {
    std::shared_ptr<const File> folder;
    struct stat look;
  };
  const Asker me_;
  std::vector<Noted> noted_;
  // From the naming to the rename no signal sent to end the program lands
  // here, so that one sent on purpose leaves no named file behind.
  std::optional<CatchableSignalsHeld> held_;
  std::vector<std::shared_ptr<const File>> backup_folders_;
};

SkipReason PlacingRound::Back(ReplacementState& state) {
  // From the first backup on, no ending signal lands until the round is
  // over: a backup made is followed by its new content.
  if (!held_) held_.emplace();
  BackupNameLook look;
  SkipReason made = FindBackupSpot(state.backup, state.folder, state.name, true,
                                   state.backup_spot);
  if (made == SkipReason::kNone) {
    made = JudgeBackupName(state.backup_spot, state.input, me_.user, true, look);
  }
  if (made == SkipReason::kNone) {
    made = MakeBackup(state.backup_spot, look, state.lease.IsOpen() ? Descriptor(state.lease) : -1,
                      Descriptor(*state.folder), state.name, state.input, state.backup_made);
  }
  if (made != SkipReason::kNone) return made;
  state.backup_by_us = !look.original;
  state.backup_is_original = state.backup_made.st_dev == state.input.volume &&
                             state.backup_made.st_ino == state.input.index;
  for (const auto& folder : backup_folders_) {
    if (folder == state.backup_spot.folder) return SkipReason::kNone;
  }
  backup_folders_.push_back(state.backup_spot.folder);
  return SkipReason::kNone;
}

void PlacingRound::FlushBackups(Replacement* const* batch, std::size_t count,
                                SkipReason* results) {
  std::vector<int> folders;
  for (const auto& folder : backup_folders_) folders.push_back(Descriptor(*folder));
  std::vector<int> errors(folders.size(), 0);
  FlushEach(folders.data(), folders.size(), errors.data());
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (errors[f] == 0) continue;
    for (std::size_t i = 0; i < count; ++i) {
      ReplacementState* state = batch[i]->state();
      if (results[i] != SkipReason::kNone || state == nullptr ||
          state->backup_spot.folder != backup_folders_[f]) {
        continue;
      }
      if (state->backup_by_us) DropBackup(state->backup_spot, state->backup_made);
      results[i] = SkipReason::kBackupFailed;
      batch[i]->Reset(nullptr);
    }
  }
}

void PlacingRound::FlushFolders(std::vector<bool>& failed) {
  // The signals land once every new name of the round is gone again (also
  // where the round ends early: they go with it).
  held_.reset();
  std::vector<int> folders;
  for (const Noted& noted : noted_) {
    const int descriptor = Descriptor(*noted.folder);
    const int flags = ::fcntl(descriptor, F_GETFL);
    folders.push_back(flags >= 0 && (flags & O_PATH) != 0 ? -1 : descriptor);
  }
  std::vector<int> errors(folders.size(), 0);
  FlushEach(folders.data(), folders.size(), errors.data());
  failed.assign(folders.size(), false);
  for (std::size_t i = 0; i < folders.size(); ++i) failed[i] = folders[i] >= 0 && errors[i] != 0;
}

SkipReason PlacingRound::Prepare(Replacement& replacement, std::size_t& folder_number) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  FolderLook folder;
  if (!LookAtFolder(state->folder, folder)) return LookFailure(errno);
  folder_number = Note(state->folder, folder);
  const SkipReason permitted = GivePermissions(*state, folder, me_);
  if (permitted != SkipReason::kNone) return permitted;

  const SkipReason looked = LastLook(*state, folder, me_.user, state->exists);
  if (looked != SkipReason::kNone) return looked;
  return state->backup.wanted ? Back(*state) : SkipReason::kNone;
}

SkipReason PlacingRound::Finish(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  const SkipReason placed = FinishPlacing(replacement);
  // The new content did not take the name: its backup goes again, unless
  // it stood there before this run.
  if (placed != SkipReason::kNone && state != nullptr && state->backup_by_us) {
    DropBackup(state->backup_spot, state->backup_made);
  }
  return placed;
}

SkipReason PlacingRound::FinishPlacing(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  FolderLook folder;
  if (!LookAtFolder(state->folder, folder)) return LookFailure(errno);
  const int place = Descriptor(*state->folder);
  const bool exists = state->exists;
  if (state->temporary.empty() && !exists) {
    // Where nothing stands yet, the new file takes the name in one step.
    if (LinkUnnamed(Descriptor(state->file), place, state->name)) {
      // Linked through it, the descriptor is closed only now; after the
      // flush that succeeded before, its close has nothing to report but
      // a fault, which leaves the content in place but not known to be on
      // disk.
      const bool closed = state->file.Close();
      replacement.Reset(nullptr);
      return closed ? SkipReason::kNone : SkipReason::kNotDurable;
    }
    // Another program's file took the name since the last look.
    if (errno == EEXIST) return SkipReason::kChangedMeanwhile;
  }
  const std::uint32_t boot = ThisBootTag();  // read before, not in between
  if (!held_) held_.emplace();
  SkipReason placed;
  {
    // No other thread names or renames a file in this folder meanwhile.
    const FolderNamingLock one_at_a_time(folder.entry.st_dev, folder.entry.st_ino);
    if (state->temporary.empty()) {
      const SkipReason named =
          NameForRename(*state, static_cast<std::uint32_t>(me_.process), boot);
      if (named != SkipReason::kNone) return named;
    }
    RunTestingHook(TestingMoment::kNewFileNamed, state->temporary);
    // Writable, our descriptor would make the placed file look held open
    // for writing to anyone who asks, another conversion of it included;
    // named, the file needs none. Its maker's mark moves to a descriptor
    // open for reading alone first. A deferred write error shows here.
    const bool marked = MoveMarkToReader(*state);
    if (marked && !state->file.Close()) return SkipReason::kWriteFailed;
    if (state->backup_is_original) {
      placed = RenameOverBackedUp(*state);
    } else {
      placed = state->leased ? ExchangeUnlessWritten(*state) : RenameIntoPlace(*state, exists);
    }
    // Where the file could not be opened for reading (a mode that gives
    // this user none), the writable descriptor kept the mark through the
    // rename. Its close comes after the flush that succeeded before, which
    // leaves it nothing to report but a fault: the content is in place, but
    // is then not known to be on disk.
    if (!marked && !state->file.Close() && placed == SkipReason::kNone) {
      placed = SkipReason::kNotDurable;
    }
  }
  // The old file's last descriptor goes with the state, outside the lock:
  // its pages are freed then.
  if (placed == SkipReason::kNone) replacement.Reset(nullptr);
  return placed;
}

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
  PlacingRound round;
  // With backups, every backup of the batch is made and its name flushed
  // before any new content takes a file's name; without, each file is put
  // in place right after its last look.
  bool backups = false;
  for (std::size_t i = 0; i < count; ++i) {
    const ReplacementState* state = batch[i]->state();
    if (results[i] == SkipReason::kNone && state != nullptr && state->backup.wanted) backups = true;
  }
  constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
  std::vector<std::size_t> folders(count, kNoFolder);
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i] != SkipReason::kNone) continue;
    results[i] = round.Prepare(*batch[i], folders[i]);
    if (results[i] == SkipReason::kNone && !backups) results[i] = round.Finish(*batch[i]);
    // A lease let go at once: a writer that broke it waits no longer.
    if (results[i] != SkipReason::kNone) batch[i]->Reset(nullptr);
  }
  if (backups) {
    round.FlushBackups(batch, count, results);
    for (std::size_t i = 0; i < count; ++i) {
      if (results[i] != SkipReason::kNone) continue;
      results[i] = round.Finish(*batch[i]);
      if (results[i] != SkipReason::kNone) batch[i]->Reset(nullptr);
    }
  }
  // A folder's failed flush reaches every file placed there.
  std::vector<bool> failed;
  round.FlushFolders(failed);
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i] == SkipReason::kNone && folders[i] != kNoFolder && failed[folders[i]]) {
      results[i] = SkipReason::kNotDurable;
    }
  }
}

bool WouldReplace(const Replacement& replacement, const FileFacts& file) {
  const ReplacementState* state = replacement.state();
  if (state == nullptr) return false;
  if (state->overwrite) {
    return state->input.volume == file.volume && state->input.index == file.index;
  }
  return state->standing && state->standing->st_dev == file.volume &&
         state->standing->st_ino == file.index;
}

}  // namespace pagewash::file_io

// The gathering write of kept ranges.
#include <sys/uio.h>

#include "core/strip/kept_ranges.h"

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
