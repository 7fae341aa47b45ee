#pragma once

// Who may use a new file on POSIX: its group, mode bits and access ACL,
// taken from the input (or from the file it replaces), never from the
// folder it is made in. Internal to the file layer.

#include <sys/stat.h>

#include <string>

#include "core/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// The extended access ACL of the open file `file` in libacl's external
// form into `acl`; empty when it has none, or the file system keeps none.
SkipReason ReadAccessAcl(int file, std::string& acl);

// The process's umask, as the kernel reports it; 077 when it cannot be
// told, so that a guess never makes a file wider.
mode_t CurrentUmask();

// Gives the new "~" file `file` the input's group where this user may set
// it (else the user's own, with no group permissions), the mode bits
// `mode` (the input's, less the umask, no set-id bits), and the input's
// access ACL within those bits, or none at all: whatever a default ACL of
// the folder or a set-group-ID folder gave it is gone.
SkipReason GiveInputPermissions(int file, const FileFacts& input, mode_t mode);

// Gives the new content `file` of a rewritten file the owner (where the
// system allows: root), group, mode and access ACL of `old`, the file it
// replaces, whose ACL OpenInput noted in `input`. A set-id bit stays only
// with the owner or group it was set for; group permissions stay only with
// the group they were given to.
SkipReason GiveReplacedPermissions(int file, const struct stat& old, const FileFacts& input);

}  // namespace pagewash::file_io
