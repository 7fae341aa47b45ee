#pragma once

// Who may use a new file on POSIX: its group, mode bits and access ACL,
// taken from the input (or from the file it replaces), never from the
// folder it is made in. Internal to the file layer.

#include <sys/stat.h>

#include <string>

#include "core/files/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// The extended access ACL of the open file `file` in libacl's external
// form into `acl`; empty when it has none, or the file system keeps none.
SkipReason ReadAccessAcl(int file, std::string& acl);

// The umask the process started with, read once before main runs (see
// permissions.cpp); the programs here never change it.
mode_t CurrentUmask();

// What a new file was given when it was made: this user as its owner, the
// group its folder gives (the folder's own where it is set-group-ID, else
// the user's), and, where the folder has a default ACL (or it could not be
// told), an ACL of its own.
// A file that had to be named at once was made for this user alone
// instead, and `due` holds the mode bits it is to have (the input's less
// the umask).
struct NewFileStart {
  uid_t owner = 0;
  gid_t group = 0;
  bool acl_inherited = true;
  bool made_private = false;
  mode_t due = 0;
};

// Gives the new "~" file `file`, made with the input's mode bits, the
// input's group where this user may set it (else the user's own, with no
// group permissions), those bits less what the kernel took at its making
// (the umask, or a default ACL in its place), no set-id bits, and the
// input's access ACL within them, or none at all: whatever a default ACL
// of the folder or a set-group-ID folder gave it is gone.
SkipReason GiveInputPermissions(int file, const FileFacts& input, const NewFileStart& start);

// Gives the new content `file` of a rewritten file the owner (where the
// system allows: root), group, mode and access ACL of `old`, the file it
// replaces (as OpenInput noted it). A set-id bit stays only with the owner
// or group it was set for; group permissions stay only with the group they
// were given to.
SkipReason GiveReplacedPermissions(int file, const FileFacts& old, const NewFileStart& start);

}  // namespace pagewash::file_io
