#pragma once

// The looks at an entry (statx, not following a link) and their comparison
// with what was noted of the input when it was opened, for the steps after
// the read that must tell whether anything changed since.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/files/file_records.h"

namespace pagewash::file_io {

// True when `entry` is the file that `facts` were noted of.
bool IsFile(const struct stat& entry, const FileFacts& facts);

// True when `entry` has the size and times that were seen when the input
// was read: nobody wrote it since (as far as the clock's grain tells).
bool UnchangedSinceRead(const struct stat& entry, const FileFacts& facts);

// True when `now` is what `then` was: the same entry, size and times.
bool SameLook(const struct stat& now, const struct stat& then);

// What stands at a name, not following a link, with the attributes
// (append-only, immutable) that stat leaves out: one question for both.
struct EntryLook {
  struct stat entry {};
  std::uint64_t attributes = 0;
};

bool LookAtEntry(int folder, const std::string& name, EntryLook& look);

}  // namespace pagewash::file_io
