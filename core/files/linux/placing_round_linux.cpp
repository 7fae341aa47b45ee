// Putting a batch's new files in place: the last looks, the backups, the
// naming and the rename or exchange, with ending signals held and one lock
// per folder meanwhile, then one flush per folder for the new names.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/layer_seam.h"
#include "core/files/linux/backup_linux.h"
#include "core/files/linux/flush_linux.h"
#include "core/files/linux/folder_look_linux.h"
#include "core/files/linux/folder_naming_lock.h"
#include "core/files/linux/leftover_names_linux.h"
#include "core/files/linux/linux_util.h"
#include "core/files/linux/new_file_linux.h"
#include "core/files/linux/output_rules_linux.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"
#include "core/files/linux/posix_failure.h"
#include "core/files/linux/read_lease_linux.h"
#include "core/files/linux/replacement_state_linux.h"

namespace pagewash::file_io {
namespace {

// Who converts: asked once for each batch that is put in place.
struct Asker {
  uid_t user = 0;
  gid_t group = 0;
  pid_t process = 0;
};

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
  seam::Reached(seam::Moment::kNamesExchanged, state.name);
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
  seam::Reached(seam::Moment::kNamesExchanged, state.name);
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
    seam::Reached(seam::Moment::kNewFileNamed, state->temporary);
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

}  // namespace pagewash::file_io
