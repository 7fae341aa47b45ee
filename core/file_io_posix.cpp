// The file layer on POSIX, with Linux's O_TMPFILE and read leases where they
// exist. Every step after the input's read works from the opened folder of
// the output and the name in it, so that a link or a renamed folder met on
// the way is resolved once, by the kernel, and never again by a path.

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
#include "core/file_io_posix.h"
#include "core/flush_linux.h"
#include "core/leftover_names_linux.h"
#include "core/naming_lock_posix.h"
#include "core/signals_held_posix.h"

namespace pagewash::file_io {
namespace {

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

// As many links in a row as the kernel follows before it gives up.
constexpr int kMostLinks = 40;

std::atomic<bool> no_unnamed_files{false};

int Descriptor(const File& file) { return static_cast<int>(file.native()); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsFile(const struct stat& entry, const FileFacts& facts) {
  return entry.st_dev == facts.volume && entry.st_ino == facts.index;
}

// Why an entry could not be looked at or opened.
SkipReason LookFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // a loop of links points nowhere
      return SkipReason::kMissing;
    case ENAMETOOLONG: return SkipReason::kNameTooLong;
    case EOVERFLOW:
    case EFBIG: return SkipReason::kTooLarge;
    case ENOMEM: return SkipReason::kOutOfMemory;
    default: return SkipReason::kAccessDenied;
  }
}

// Why a new file could not be made, named or put in place.
SkipReason CreateFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return SkipReason::kDiskFull;
    case ENAMETOOLONG: return SkipReason::kNameTooLong;
    case EISDIR: return SkipReason::kFolder;
    case ENOMEM: return SkipReason::kOutOfMemory;
    default: return SkipReason::kCannotCreate;
  }
}

SkipReason WriteFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? SkipReason::kDiskFull
                                            : SkipReason::kWriteFailed;
}

// A folder opened for the *at() calls. Read access is needed only to flush
// its entries; a folder that may be written and searched but not read is
// opened as a mere place.
File OpenFolder(int base, const std::string& path) {
  File folder(::openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen() && errno == EACCES) {
    folder = File(::openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return folder;
}

// The folder part and the name of `path`; the folder of a bare name is ".".
std::pair<std::string, std::string> SplitAtLastSlash(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// True where the kernel under fs.protected_symlinks=1 follows the link
// `link` in `folder` for this user: outside sticky world-writable folders
// always, inside one only for a link of the user's own or of the folder's
// owner. Applied whatever the sysctl says.
bool KernelWouldFollow(const struct stat& folder, const struct stat& link) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & shared) != shared) return true;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// True where this user may remove or rename `entry` in `folder`: a sticky
// folder keeps other users' entries for them, the folder's owner and root
// excepted.
bool MayReplaceEntry(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = ::geteuid();
  return me == 0 || entry.st_uid == me || folder.st_uid == me;
}

// The text of the link `name` in `folder`.
bool ReadLinkText(int folder, const std::string& name, std::string& text) {
  for (std::size_t size = 256; size <= (std::size_t{1} << 20); size *= 4) {
    text.resize(size);
    const ssize_t got = ::readlinkat(folder, name.c_str(), text.data(), size);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < size) {
      text.resize(static_cast<std::size_t>(got));
      return true;
    }
  }
  return false;
}

// Follows the links at `name` in `folder` to the file they end at, link by
// link from the opened folders, each link checked by KernelWouldFollow. On
// return `folder` and `name` are where that file's entry is and `entry` is
// what stands there, not a link.
SkipReason FollowLinks(File& folder, std::string& name, struct stat& entry) {
  for (int links = 0;; ++links) {
    if (::fstatat(Descriptor(folder), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return LookFailure(errno);
    }
    if (!S_ISLNK(entry.st_mode)) return SkipReason::kNone;
    if (links == kMostLinks) return SkipReason::kMissing;
    struct stat place;
    if (::fstat(Descriptor(folder), &place) != 0) return SkipReason::kAccessDenied;
    if (!KernelWouldFollow(place, entry)) return SkipReason::kUnsafeLink;

    std::string text;
    if (!ReadLinkText(Descriptor(folder), name, text)) return LookFailure(errno);
    auto [next_folder, next_name] = SplitAtLastSlash(text);
    // A link to "dir/", "." or ".." names a folder.
    if (next_name.empty() || next_name == "." || next_name == "..") return SkipReason::kFolder;
    File next = OpenFolder(Descriptor(folder), next_folder);
    if (!next.IsOpen()) return LookFailure(errno);
    folder = std::move(next);
    name = std::move(next_name);
  }
}

// True when another program has the file at `name` open for writing, told
// by a read lease, which the kernel refuses while any process holds the file
// open for writing. Only the file's owner (or a process with CAP_LEASE) may
// take one; where it cannot be asked, this says false.
bool HeldOpenForWriting(int folder, const std::string& name, const struct stat& entry) {
  const File file(::openat(folder, name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!file.IsOpen() || ::fstat(Descriptor(file), &opened) != 0 ||
      !SameFile(opened, entry)) {
    return false;
  }
  // Should a writer open the file in the instant the lease is held, the
  // kernel signals us to break it: with SIGURG, ignored unless handled,
  // instead of SIGIO, which would end the program.
  ::fcntl(Descriptor(file), F_SETSIG, SIGURG);
  if (::fcntl(Descriptor(file), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(Descriptor(file), F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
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
    return errno == ENOENT ? SkipReason::kNotReadWhole : SkipReason::kReadOnly;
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

// What stands at the output now, and whether it may be replaced. `exists`
// is false when nothing does.
SkipReason CheckOutput(int folder, const std::string& name, bool overwrite,
                       const FileFacts& input, bool& exists) {
  struct stat entry;
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    exists = false;
    if (errno != ENOENT) return LookFailure(errno);
    // The input that was read is gone: writing would bring it back.
    return overwrite ? SkipReason::kMissing : SkipReason::kNone;
  }
  exists = true;
  struct stat place;
  if (::fstat(folder, &place) != 0) return SkipReason::kAccessDenied;
  if (S_ISLNK(entry.st_mode)) {
    // Only a "~" name's link comes here; it is replaced, not followed. One
    // that a sticky folder keeps for another user cannot be.
    if (overwrite) return SkipReason::kNotReadWhole;
    return MayReplaceEntry(place, entry) ? SkipReason::kNone : SkipReason::kUnsafeLink;
  }
  if (S_ISDIR(entry.st_mode)) return SkipReason::kFolder;
  if (!S_ISREG(entry.st_mode)) return SkipReason::kNotRegularFile;
  if (overwrite) {
    // Another file has taken the input's place since it was read.
    if (!IsFile(entry, input)) return SkipReason::kNotReadWhole;
  } else if (IsFile(entry, input)) {
    // The input itself at the "~" name (the dropped path is a link to it,
    // or a hard link): replacing the name would drop the input's content.
    return SkipReason::kUnsafeLink;
  }
  if (!MayReplaceEntry(place, entry)) return SkipReason::kCannotCreate;
  const SkipReason rewritable = CheckRewritable(folder, name, entry);
  if (rewritable != SkipReason::kNone) return rewritable;
  if (HeldOpenForWriting(folder, name, entry)) return SkipReason::kHeldOpen;
  return SkipReason::kNone;
}

// The path through which an unnamed file can be linked into a folder by a
// process without CAP_DAC_READ_SEARCH.
std::string ProcPathOf(int descriptor) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  return path;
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
  struct stat standing {};     // what stood at the name when it began
  bool anything_standing = false;

  ReplacementState() = default;
  ReplacementState(const ReplacementState&) = delete;
  ReplacementState& operator=(const ReplacementState&) = delete;
  ~ReplacementState() {
    // Unnamed, the file goes with its descriptor; named, it must be removed.
    if (!temporary.empty()) ::unlinkat(Descriptor(folder), temporary.c_str(), 0);
  }
};

Replacement::Replacement() = default;
Replacement::~Replacement() = default;
Replacement::Replacement(Replacement&& other) noexcept = default;
Replacement& Replacement::operator=(Replacement&& other) noexcept = default;
void Replacement::Reset(std::unique_ptr<ReplacementState> state) { state_ = std::move(state); }

void SetNoUnnamedFilesForTesting(bool no_unnamed) { no_unnamed_files.store(no_unnamed); }

bool File::IsOpen() const { return native_ >= 0; }

bool File::Close() {
  if (!IsOpen()) return true;
  // Never retried: after EINTR the descriptor is gone already on Linux.
  return ::close(static_cast<int>(Release())) == 0;
}

SkipReason OpenInput(const std::string& path, Input& input) {
  // Looked at first, so that a FIFO, whose open would release a waiting
  // writer, or a device is never opened.
  struct stat looked;
  if (::stat(path.c_str(), &looked) != 0) return LookFailure(errno);
  if (S_ISDIR(looked.st_mode)) return SkipReason::kFolder;
  if (!S_ISREG(looked.st_mode)) return SkipReason::kNotRegularFile;

  RunTestingHook(TestingMoment::kInputLookedAt, path);
  // O_NONBLOCK: should a FIFO take the file's place in between, the open
  // neither waits for a writer nor is the FIFO read (see below).
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) return LookFailure(errno);
  struct stat opened;
  if (::fstat(Descriptor(file), &opened) != 0) return SkipReason::kAccessDenied;
  // The file opened must be the one looked at; its size is the size asked
  // of the path.
  if (!S_ISREG(opened.st_mode) || !SameFile(opened, looked)) return SkipReason::kNotReadWhole;

  input.file = std::move(file);
  input.size = looked.st_size;
  input.facts.volume = opened.st_dev;
  input.facts.index = opened.st_ino;
  input.facts.permissions = opened.st_mode & 07777;
  input.facts.owner = opened.st_uid;
  input.facts.group = opened.st_gid;
  return SkipReason::kNone;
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

SkipReason BeginReplacement(const std::string& output_path, bool overwrite,
                            const FileFacts& input, Replacement& replacement) {
  RunTestingHook(TestingMoment::kInputRead, output_path);
  auto state = std::make_unique<ReplacementState>();
  state->overwrite = overwrite;
  state->input = input;
  auto [folder_path, name] = SplitAtLastSlash(output_path);
  state->folder = OpenFolder(AT_FDCWD, folder_path);
  if (!state->folder.IsOpen()) return LookFailure(errno);
  state->name = std::move(name);

  if (overwrite) {
    // A dropped link is written through, to the file that was read.
    const SkipReason found = FollowLinks(state->folder, state->name, state->replaced);
    if (found != SkipReason::kNone) return found;
  }
  bool exists = false;
  const SkipReason checked =
      CheckOutput(Descriptor(state->folder), state->name, overwrite, input, exists);
  if (checked != SkipReason::kNone) return checked;

  // A rewritten file stays private until it gets its own permissions after
  // the last write; a "~" file gets the input's, less the umask (a folder's
  // default ACL, where there is one, takes the umask's place), never set-id.
  const mode_t mode = overwrite ? 0600 : (input.permissions & 0777);
  const int place = Descriptor(state->folder);
  if (no_unnamed_files.load()) {
    errno = EOPNOTSUPP;
  } else {
    state->file = File(::openat(place, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  }
  // Unnamed, the file can only be linked in through /proc without
  // CAP_DAC_READ_SEARCH; without /proc it gets a name from the start.
  if (state->file.IsOpen() && ::geteuid() != 0 &&
      ::access(ProcPathOf(Descriptor(state->file)).c_str(), F_OK) != 0) {
    state->file.Close();
    errno = EOPNOTSUPP;
  }
  if (!state->file.IsOpen()) {
    // Not every file system has unnamed files (EOPNOTSUPP; EISDIR or EINVAL
    // from kernels that predate them): then a short name, which a killed
    // process leaves behind.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return CreateFailure(errno);
    }
    for (int attempt = 0; attempt < 64 && !state->file.IsOpen(); ++attempt) {
      std::string temporary = TemporaryName(static_cast<std::uint32_t>(::getpid()), ThisBootTag());
      state->file = File(::openat(place, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                  mode));
      if (state->file.IsOpen()) {
        state->temporary = std::move(temporary);
      } else if (errno != EEXIST) {
        return CreateFailure(errno);
      }
    }
    if (!state->file.IsOpen()) return SkipReason::kCannotCreate;
  }
  state->anything_standing =
      ::fstatat(place, state->name.c_str(), &state->standing, 0) == 0;
  replacement.Reset(std::move(state));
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

// PlaceReplacement but for the folder's flush, which the caller makes.
SkipReason PlaceWithoutFolderFlush(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  const int folder = Descriptor(state->folder);
  const int file = Descriptor(state->file);

  if (state->overwrite) {
    // Owner first, as changing it clears set-id bits, and the mode after the
    // last write, which clears them too. Only root may give a file away, and
    // only a member of a group may give it that group; a set-id bit stays
    // only with the owner or group it was set for.
    const struct stat& old = state->replaced;
    // Where neither can be given, the file stays ours; what that costs is
    // settled by the set-id rule below.
    if (::fchown(file, old.st_uid, old.st_gid) != 0 &&
        ::fchown(file, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
    struct stat made;
    if (::fstat(file, &made) != 0) return SkipReason::kWriteFailed;
    mode_t mode = old.st_mode & 07777;
    if (made.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (made.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    // A file that cannot get its permissions is not put in place: it would
    // be readable, or writable, by others than before.
    if (::fchmod(file, mode) != 0) return SkipReason::kWriteFailed;
  }

  // Writable, our descriptor would make the placed file look held open for
  // writing to anyone who asks, another conversion of it included. The
  // unnamed file is kept by a read-only descriptor instead (where /proc
  // lets it be reopened); a named one needs none.
  if (state->temporary.empty()) {
    File readable(::open(ProcPathOf(file).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (readable.IsOpen() && !state->file.Close()) return SkipReason::kWriteFailed;
    if (readable.IsOpen()) state->file = std::move(readable);
  } else if (!state->file.Close()) {
    return SkipReason::kWriteFailed;
  }
  const int unnamed = Descriptor(state->file);

  // The last look: what stands at the name now.
  bool exists = false;
  const SkipReason checked =
      CheckOutput(folder, state->name, state->overwrite, state->input, exists);
  if (checked != SkipReason::kNone) return checked;

  if (state->temporary.empty()) {
    // Where nothing stands yet, the new file takes the name in one step.
    if (!exists && LinkUnnamed(unnamed, folder, state->name)) {
      replacement.Reset(nullptr);
      return SkipReason::kNone;
    }
  }
  // From the naming to the rename no signal sent to end the program lands
  // here, so that one sent on purpose leaves no named file behind, and no
  // other thread names or renames a file in this folder.
  const std::uint32_t boot = ThisBootTag();  // read before, not in between
  const CatchableSignalsHeld held;
  const FolderNamingLock one_at_a_time(folder);
  if (state->temporary.empty()) {
    // Otherwise a short name just before the rename. The rename cannot take
    // an unnamed file; a process killed between the two leaves that name,
    // which tells a later conversion here that its maker is gone.
    for (int attempt = 0; attempt < 64 && state->temporary.empty(); ++attempt) {
      std::string temporary = TemporaryName(static_cast<std::uint32_t>(::getpid()), boot);
      if (LinkUnnamed(unnamed, folder, temporary)) {
        state->temporary = std::move(temporary);
      } else if (errno != EEXIST) {
        return CreateFailure(errno);
      }
    }
    if (state->temporary.empty()) return SkipReason::kCannotCreate;
  }
  if (::renameat(folder, state->temporary.c_str(), folder, state->name.c_str()) != 0) {
    return errno == EROFS ? SkipReason::kReadOnly : CreateFailure(errno);
  }
  state->temporary.clear();
  replacement.Reset(nullptr);
  return SkipReason::kNone;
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
