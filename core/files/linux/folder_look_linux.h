#pragma once

// What the conversions in one open folder need to know of that folder,
// asked once for many files rather than once for each. Internal to the
// POSIX file layer.

#include <sys/stat.h>

#include <memory>

#include "core/files/file_records.h"

namespace pagewash::file_io {

struct FolderLook {
  struct stat entry {};  // its identity, owner, group and mode (sticky, set-group-ID)
  // Whether new files made there inherit an ACL (the folder has a default
  // ACL); true where that cannot be told, as for a folder opened as a mere
  // place, so that new files' permissions are then always set.
  bool default_acl = true;
};

// The look of the open folder `folder`. A thread remembers the folders it
// looked at lately, for as long as they stay open, and asks again after
// some uses, so that a folder whose permissions change during a long run
// is seen as it is soon after. False, with errno set, where the folder
// cannot be looked at.
bool LookAtFolder(const std::shared_ptr<const File>& folder, FolderLook& look);

}  // namespace pagewash::file_io
