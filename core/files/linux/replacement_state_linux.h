#pragma once

// The new file on its way to the output's name, as the parts of the file
// layer hand it on: what the looks saw, the new file, its lease and backup.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "core/files/file_records.h"
#include "core/files/linux/backup_linux.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/permissions.h"

namespace pagewash::file_io {

// The new file on its way, in the output's folder.
struct ReplacementState {
  std::shared_ptr<const File> folder;
  std::string name;            // the output's name in `folder`
  File file;                   // the new content
  std::string temporary;       // the new file's name until it is renamed; empty while unnamed
  bool overwrite = false;
  FileFacts input;             // what OpenInput noted of the input
  // The file to be replaced, open for reading to hold a read lease on it:
  // with `overwrite` the input as OpenInput opened it (leased just before
  // the rename), for a "~" name the earlier "~" file (leased from the first
  // look on). Empty where there is none, or where it is opened at the last
  // look.
  File lease;
  bool leased = false;
  std::optional<struct stat> seen;      // what stood at a "~" name itself at the first look
  std::optional<struct stat> standing;  // the same, links followed
  NewFileStart start;          // what the new file was given at its making
  // The new file open for reading alone, holding its maker's mark
  // (HoldMakersMark) from the moment `file`, which held it till then, is
  // closed before the rename, until the short name is gone.
  File mark;
  // A "~" file's input where OpenInput found it (empty where not known):
  // the file read must still stand there when its result is put in place.
  EntryAt input_found;
  // With `overwrite`, where the original is kept (KeepBackup), and once the
  // placing made it, what it made.
  BackupPlace backup;
  BackupSpot backup_spot;
  struct stat backup_made {};
  bool backup_by_us = false;  // false also where the original stood there already
  bool backup_is_original = false;  // the original's own inode, not a copy
  bool exists = false;        // something stood at the name at the last look

  ReplacementState() = default;
  ReplacementState(const ReplacementState&) = delete;
  ReplacementState& operator=(const ReplacementState&) = delete;
  ~ReplacementState() {
    // Unnamed, the file goes with its descriptor; named, it must be removed.
    if (!temporary.empty()) ::unlinkat(Descriptor(*folder), temporary.c_str(), 0);
  }
};

}  // namespace pagewash::file_io
