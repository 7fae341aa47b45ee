#pragma once

// Keeping a rewritten file's original as its backup on Linux: where the
// backup goes, whether what stands there may be replaced, and making it
// (a second name of the original where the file system allows, else a
// flushed copy). Internal to the file layer; placing_round_linux.cpp calls these
// in its placing round, before the new content takes the file's name.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "core/files/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// Where one file's backup goes, found.
struct BackupSpot {
  std::shared_ptr<const File> folder;  // null while a folder on the way is missing
  struct stat folder_look {};
  std::string name;
};

// Finds the spot for the backup of the file `name` in `folder` (where the
// file itself stands, links followed): beside it, or under `place.under`
// at `place.relative`, opening each folder there without following a link
// and, with `make`, making those that are missing (mode 0700, each made
// one flushed into its parent). Without `make` a missing folder leaves
// `spot.folder` null: the backup would be made there. A spot that is the
// file's own name (a backup folder that holds it, no suffix) is refused.
SkipReason FindBackupSpot(const BackupPlace& place, const std::shared_ptr<const File>& folder,
                          const std::string& name, bool make, BackupSpot& spot);

// What stands at the backup's name: nothing (`exists` false), the original
// itself (`original`: a backup already made of it, as a run killed after
// making it leaves), or a regular file that may be replaced, as `sed -i.bak`
// replaces its own; kNone then. A link, a folder, any other entry or a file
// of a user who is neither `me` nor the original's owner is the reason the
// file is skipped. With `take`, the name is taken for this file: each
// backup name is taken once in a process, and a second file whose backup
// would go there is kBackupTaken.
struct BackupNameLook {
  bool exists = false;
  bool original = false;
};
SkipReason JudgeBackupName(const BackupSpot& spot, const FileFacts& input, uid_t me, bool take,
                           BackupNameLook& look);

// Makes the backup of the original: the open `original` (-1 when not open:
// then `name` in `folder`, checked to be the file `input` describes) gets
// the spot's name as a second name, replacing what the look found there;
// where the spot is on another file system, a copy there instead, with the
// original's bytes, times, mode, owner and group where this user may give
// them, access ACL and extended attributes, flushed before it is named.
// `made` is what then stands at the spot's name.
SkipReason MakeBackup(const BackupSpot& spot, const BackupNameLook& look, int original,
                      int folder, const std::string& name, const FileFacts& input,
                      struct stat& made);

// Removes the backup `made` again, where it still stands at the spot's name:
// the new content did not take the file's place after all.
void DropBackup(const BackupSpot& spot, const struct stat& made);

}  // namespace pagewash::file_io
