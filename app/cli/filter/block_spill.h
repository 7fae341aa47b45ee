#pragma once

// The filter's place for the bytes of an open block that has grown large:
// a temporary file that no other program sees and that goes when it is
// closed, so that memory stays bounded however long a block that never
// closes runs. One realisation per platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/file_io.h"

namespace pagewash::cli {

struct BlockSpill {
  file_io::File file;     // not open until the first bytes are set aside
  std::int64_t size = 0;  // bytes held; the file may hold stale ones after them
};

// Makes the temporary file (in $TMPDIR or /tmp; in the user's temporary
// folder on Windows). False with `reason` in the system's words, after the
// folder (or file) it could not be made in.
bool OpenBlockSpill(BlockSpill& spill, std::string& reason);

// Adds `bytes` after those held. False with `reason` when they could not all
// be written (a full disk).
bool AppendToSpill(BlockSpill& spill, std::string_view bytes, std::string& reason);

// Reads up to `size` held bytes from `offset`: the count, or -1 with
// `reason` when they cannot be read.
long ReadFromSpill(const BlockSpill& spill, std::int64_t offset, char* into, std::size_t size,
                   std::string& reason);

}  // namespace pagewash::cli
