#pragma once

// New files that a killed conversion left under their short names
// (MakerStampedName), and removing those whose maker is gone.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagewash::file_io {

// The first 8 hex digits of this boot's id (/proc/sys/kernel/random/boot_id)
// as a number, read once; 0 where it cannot be read, which names made then
// carry as "boot unknown".
std::uint32_t ThisBootTag();

// True when the process that made a file named `name` (as MakerStampedName
// names it) is gone: made in another boot, or no process has its id now.
// False for any other name, and wherever that cannot be told: a process
// with that id that we may not signal is still one.
bool MakerIsGone(const std::string& name);

// The mark that a new file's maker holds on it from before its short name
// exists until that name is gone: an open file description lock
// (F_OFD_SETLK) on one byte far past any content, which the kernel drops
// with the maker's last descriptor of it, however the maker ends, and which
// every process sees, in whatever pid namespace, and every NFS client whose
// locks reach the server. On a descriptor open for writing: a write lock,
// refused (false, EAGAIN) while a sweep holds the file to remove it. False
// with another errno where the file system keeps no such locks; the file
// then goes unmarked, and RemoveLeftovers leaves it.
bool HoldMakersMark(int file);
// The same as a read lock, on a descriptor open for reading, which a sweep
// sees as well; a descriptor open for writing and holding the write lock
// may turn it into a read lock this way, with no moment unmarked.
bool HoldMakersMarkForReading(int file);

// Removes from the open folder `folder` the leftovers whose maker is gone:
// regular files with no other link, named as MakerStampedName names them,
// whose name says their maker is gone (MakerIsGone) and that no process
// holds a maker's mark on. Only this user's files, and for root any
// user's: a root conversion gives each new file its input's owner before
// it names it. A file this user may not read cannot be asked and stays; so
// does everything in a folder that cannot be listed. Returns how many were
// removed.
std::size_t RemoveLeftovers(int folder);

// RemoveLeftovers, but at most once per folder in the life of this process,
// so that many batches in one folder list it once.
void RemoveLeftoversOnce(int folder, std::uint64_t device, std::uint64_t inode);

}  // namespace pagewash::file_io
