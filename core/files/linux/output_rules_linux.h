#pragma once

// The looks that decide whether the output may be replaced: before anything
// is made, and the last one, just before the rename.

#include <sys/types.h>

#include "core/files/file_records.h"
#include "core/files/linux/folder_look_linux.h"
#include "core/files/linux/replacement_state_linux.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// The looks before anything is made: the output's folder, the file that
// links at the name lead to (with `overwrite`), and what stands at a "~"
// name. The other rules are the last look's, just before the rename.
SkipReason LookBeforeCreating(const EntryAt& output, bool overwrite, const FileFacts& input,
                              ReplacementState& state);

// The last look: what stands at the name now, and whether it may be
// replaced (`exists` false where nothing does). A rewritten file is leased
// first, so that a writer that came and went before shows in its size and
// times and one that comes after breaks the lease; it must still be the
// input at its name. A "~" name must hold what the first look saw there,
// leased since.
SkipReason LastLook(ReplacementState& state, const FolderLook& folder, uid_t me, bool& exists);

}  // namespace pagewash::file_io
