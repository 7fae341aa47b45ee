#pragma once

// Giving the new file a name in the output's folder: linked in where it was
// made unnamed, under a short name where the rename needs one.

#include <cstdint>
#include <string>

#include "core/files/linux/replacement_state_linux.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// Gives the unnamed file `file` the name `name` in `folder`; fails with
// EEXIST when something has that name.
bool LinkUnnamed(int file, int folder, const std::string& name);

// Gives the unnamed new file a short name just before the rename, which
// cannot take an unnamed file; a process killed between the two leaves
// that name, which tells a later conversion here that its maker is gone.
SkipReason NameForRename(ReplacementState& state, std::uint32_t process, std::uint32_t boot);

}  // namespace pagewash::file_io
