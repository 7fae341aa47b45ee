// Making the new file beside the output: unnamed (O_TMPFILE) where the file
// system and /proc allow, so that a killed conversion leaves nothing, else
// under a short name that tells a later conversion its maker is gone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/files/file_io.h"
#include "core/files/linux/new_file_linux.h"
#include "core/files/file_io_common.h"
#include "core/files/layer_seam.h"
#include "core/files/linux/leftover_names_linux.h"
#include "core/files/linux/output_rules_linux.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"
#include "core/files/linux/posix_failure.h"
#include "core/files/linux/replacement_state_linux.h"

namespace pagewash::file_io {
namespace {

// Set once linking by the descriptor alone was refused (it takes
// CAP_DAC_READ_SEARCH): from then on new files are linked through /proc
// first, without asking in vain each time.
std::atomic<bool> link_through_proc{false};

// Makes the new file in the state's folder: unnamed where the file system
// and /proc allow, otherwise under a short name.
SkipReason CreateNewFile(ReplacementState& state) {
  const int place = Descriptor(*state.folder);
  // Unnamed, nobody else can open it: a "~" file is made with the input's
  // mode bits, and what the kernel leaves of them (the umask, or a folder's
  // default ACL in its place) is what it gets, never more. A rewritten
  // file gets its old mode at placing.
  const mode_t wanted = state.overwrite ? 0600 : (state.input.permissions & 0777);
  if (seam::NoUnnamedFiles()) {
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

}  // namespace

bool LinkUnnamed(int file, int folder, const std::string& name) {
  if (!link_through_proc.load(std::memory_order_relaxed)) {
    if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    link_through_proc.store(true, std::memory_order_relaxed);
  }
  return ::linkat(AT_FDCWD, ProcPathOf(file).c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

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

void EndReplacementState::operator()(ReplacementState* state) const { delete state; }

SkipReason BeginReplacement(const EntryAt& output, bool overwrite, const FileFacts& input,
                            Replacement& replacement, Input* open_input) {
  seam::Reached(seam::Moment::kInputRead, output.path);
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

}  // namespace pagewash::file_io
