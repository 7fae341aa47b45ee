#pragma once

// Resolving names on POSIX one step at a time from open folders, so that
// every link on the way is seen and judged, and opening a file for reading
// only once it is known to be a regular one. Internal to the file layer,
// and to pagewash-cli's walk, which opens the folders it is named with
// OpenFolderSafely.

#include <sys/stat.h>

#include <string>

#include "core/files/file_records.h"
#include "core/files/linux/linux_util.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// True where the kernel under fs.protected_symlinks=1 follows the link
// `link` in `folder` for this user: outside sticky world-writable folders
// always, inside one only for a link of the user's own or of the folder's
// owner. Applied whatever the sysctl says.
bool KernelWouldFollow(const struct stat& folder, const struct stat& link);

// The path through which an open file can be reopened or linked by a
// process without CAP_DAC_READ_SEARCH.
std::string ProcPathOf(int descriptor);

// Opens the folder `path`, relative to the open folder `base` (or to the
// working folder for AT_FDCWD), component by component, each opened from
// the one before without following a link; a link on the way is followed
// only where KernelWouldFollow allows and when it belongs to this user or
// to root, otherwise kUnsafeLink.
SkipReason OpenFolderSafely(int base, const std::string& path, File& folder);

// The folder that holds `path`, opened as OpenFolderSafely does, and the
// entry's name in it.
SkipReason OpenFolderOfPath(const std::string& path, File& folder, std::string& name);

// Follows the links at `name` in `start` to the entry they end at, link by
// link, each judged by KernelWouldFollow (a named or dropped link), the
// folders in each link's text by OpenFolderSafely. On return `name` is the
// entry's name, `entry` what stands there (not a link), and `moved` the
// folder that holds it when it is not `start` (empty otherwise).
SkipReason FollowLinks(int start, std::string& name, File& moved, struct stat& entry);

// True where /proc/self/fd/N reopens the file that descriptor N holds
// (procfs is mounted at /proc); asked once in each process.
bool ProcReopensFiles();

// Opens the regular file `name` in `folder` for reading without opening
// anything else: the entry is taken without side effects first (O_PATH,
// not following a link), and only a regular file is then opened, through
// that handle. `looked` is what was opened. `hook_path`, when given, is
// handed to the layer's seam (layer_seam.h, kInputLookedAt) between the
// look and the open. A link at the
// name is kChangedMeanwhile, or, with `link_found`, reported there with
// kNone and nothing opened (`looked` is then the link's own look).
SkipReason OpenRegularFile(int folder, const std::string& name, int flags, File& file,
                           struct stat& looked, const std::string* hook_path,
                           bool* link_found = nullptr);

// Opens for reading, with `flags`, the regular file that the O_PATH handle
// `entry` of `name` in `folder` holds and that was looked at as `looked`:
// through the handle where /proc reopens files, else by the name, checked
// to be that file (kChangedMeanwhile otherwise).
SkipReason ReopenLookedAt(int folder, const std::string& name, const File& entry,
                          const struct stat& looked, int flags, File& file);

}  // namespace pagewash::file_io
