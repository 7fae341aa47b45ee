#pragma once

// Opening and reading folders, one realisation per platform. Names are
// bytes on POSIX and UTF-8 on Windows.
//
// A walk holds each folder open and opens the next one relative to it
// without following a link, so that a folder swapped for a link while the
// walk runs cannot lead it out of the tree.

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/base/folder_handle.h"
#include "core/files/file_io.h"

namespace pagewash::cli {

enum class EntryType {
  kFolder,        // a real folder, walked into
  kLinkToFolder,  // a symbolic link or junction to a folder, never followed
  kFile,          // a regular file
  kLinkToFile,    // a symbolic link to a regular file
  kDanglingLink,  // a symbolic link to nothing (or to what cannot be asked)
  kOther,         // a FIFO, a device, a socket, a link to one of those
  kMissing,       // nothing by that name
};

struct FolderEntry {
  std::string name;
  EntryType type;
  // Windows: the file id the listing gave, which the open of a folder met
  // in a walk must find again; 0 where the listing gives none.
  std::uint64_t id = 0;
};

// What a walk needs to know of a folder that it could not open or read.
// Each realisation maps its system's own codes to it where they arise, so
// that the walk never compares an errno with a Win32 code.
enum class FolderFailure {
  kNone,
  kNoFolderThere,  // nothing at the name any more, or a link or a file put there
  kUnreadable,     // a folder there, but it cannot be opened or read
  kRefusedLink,    // a walk's root reached through a link that is not followed
};

struct FolderError {
  FolderFailure failure = FolderFailure::kNone;
  int code = 0;  // the system's own code (errno, or a Win32 error), for ErrorText (error_text.h)
};

// Opens the folder a walk starts from. On POSIX it is opened as the folders
// of a file argument are: component by component, each from the one before,
// a link on the way (the named folder itself included) followed only where
// the kernel with fs.protected_symlinks=1 would follow it and only when it
// belongs to this user or to root. On Windows a link or junction at the
// named folder is followed, as the user named it. False (with `error` set,
// kRefusedLink for a link that is not followed) when it cannot be opened.
bool OpenWalkRoot(const std::string& path, FolderHandle& folder, FolderError& error);

// Opens the folder `name` inside `parent` (whose path is `parent_path`)
// without following a link. False with `error` set when it cannot be
// opened; a link put in its place since it was listed is refused there,
// and so is, where `listed_id` is not 0 and the volume has file ids, a
// folder other than the one listed.
bool OpenSubfolder(const FolderHandle& parent, const std::string& parent_path,
                   const std::string& name, std::uint64_t listed_id, FolderHandle& folder,
                   FolderError& error);

// Every entry of the open folder but "." and "..", in no particular order.
// False with `error` set when the folder cannot be read to its end.
bool ListFolder(const FolderHandle& folder, const std::string& path,
                std::vector<FolderEntry>& entries, FolderError& error);

// What `name` in the open `parent` (whose path is `parent_path`) is now,
// looked at without opening it; a link is told by what it leads to.
EntryType TypeInFolder(const FolderHandle& parent, const std::string& parent_path,
                       const std::string& name);

// What `path` names, looked at without opening it; a link is told by what
// it leads to.
EntryType TypeAtPath(const std::string& path);

// True when `path` names a folder, following links: a folder named as a path
// is walked even when it is reached through a link.
bool IsFolder(const std::string& path);


// True when the open folders `a` and `b` are one folder (both open; never
// on Windows, where no backup folder is opened).
bool SameFolder(const FolderHandle& a, const FolderHandle& b);

}  // namespace pagewash::cli
