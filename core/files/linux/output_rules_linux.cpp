// What may stand at the output and be replaced there, by whom, and with
// `overwrite` whether it is still the input as it was read; the same rules
// for a dry run's checks, for a backup and for the folder that takes it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "core/files/file_io.h"
#include "core/files/linux/output_rules_linux.h"
#include "core/files/linux/backup_linux.h"
#include "core/files/linux/folder_look_linux.h"
#include "core/files/linux/input_linux.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/posix_failure.h"
#include "core/files/linux/read_lease_linux.h"
#include "core/files/linux/replacement_state_linux.h"

namespace pagewash::file_io {
namespace {

// True where the user `me` may remove or rename `entry` in `folder`: a
// sticky folder keeps other users' entries for them, the folder's owner and
// root excepted.
bool MayReplaceEntry(const struct stat& folder, const struct stat& entry, uid_t me) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  return me == 0 || entry.st_uid == me || folder.st_uid == me;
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

}  // namespace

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
