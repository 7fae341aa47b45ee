#pragma once

// New files that a killed conversion left under their short names
// (TemporaryName), and removing those whose maker is gone.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagewash::file_io {

// The first 8 hex digits of this boot's id (/proc/sys/kernel/random/boot_id)
// as a number, read once; 0 where it cannot be read, which names made then
// carry as "boot unknown".
std::uint32_t ThisBootTag();

// True when the process that made a file named `name` (as TemporaryName
// names it) is gone: made in another boot, or no process has its id now.
// False for any other name, and wherever that cannot be told: a process
// with that id that we may not signal is still one.
bool MakerIsGone(const std::string& name);

// Removes from the open folder `folder` the leftovers whose maker is gone:
// regular files of this user, with no other link, named as TemporaryName
// names them. A folder that cannot be listed is left as it is. Returns how
// many were removed.
std::size_t RemoveLeftovers(int folder);

// RemoveLeftovers, but at most once per folder in the life of this process,
// so that many batches in one folder list it once.
void RemoveLeftoversOnce(int folder, std::uint64_t device, std::uint64_t inode);

}  // namespace pagewash::file_io
