#include "core/files/linux/permissions.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/files/linux/posix_failure.h"
#include "core/files/linux/paths.h"

namespace pagewash::file_io {
namespace {

struct AclFree {
  void operator()(void* acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool NoAclsHere(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// True for the failures of fchown that mean only that this user may not
// give the file that owner or group.
bool NotGivenAway(int error) { return error == EPERM || error == EINVAL; }

// Takes from `entry` the permissions that `allowed` (3 bits) does not hold.
bool Restrict(acl_entry_t entry, mode_t allowed) {
  acl_permset_t permissions;
  if (acl_get_permset(entry, &permissions) != 0) return false;
  if ((allowed & 4) == 0 && acl_delete_perm(permissions, ACL_READ) != 0) return false;
  if ((allowed & 2) == 0 && acl_delete_perm(permissions, ACL_WRITE) != 0) return false;
  if ((allowed & 1) == 0 && acl_delete_perm(permissions, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, permissions) == 0;
}

// Narrows the owner's, the group class's (the mask) and others' entries of
// `acl` to the bits of `mode`, as a chmod would, so that ACL and mode agree.
bool NarrowToMode(acl_t acl, mode_t mode) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    const bool ok = tag == ACL_USER_OBJ ? Restrict(entry, (mode >> 6) & 7)
                    : tag == ACL_MASK   ? Restrict(entry, (mode >> 3) & 7)
                    : tag == ACL_OTHER  ? Restrict(entry, mode & 7)
                                        : true;
    if (!ok) return false;
  }
  return true;
}

// Sets the access ACL of `file` to `extended` (external form) within `mode`,
// or to the mode alone when `extended` is empty, which removes any ACL the
// file was given at its creation; then the mode, set-id bits included.
SkipReason SetAclAndMode(int file, const std::string& extended, mode_t mode) {
  Acl acl(extended.empty() ? acl_from_mode(mode & 0777)
                           : acl_copy_int(static_cast<const void*>(extended.data())));
  if (acl == nullptr) return SkipReason::kOutOfMemory;
  if (!extended.empty() && !NarrowToMode(acl.get(), mode)) return SkipReason::kWriteFailed;
  if (acl_set_fd(file, acl.get()) != 0) {
    // A file system without ACLs gave the new file none either; what the
    // input's ACL allowed beyond its owner and others is not granted.
    if (!NoAclsHere(errno)) return SkipReason::kWriteFailed;
    if (!extended.empty()) mode &= ~static_cast<mode_t>(070);
  }
  // A file that cannot get its permissions is not put in place: it would
  // be readable, or writable, by others than the input.
  if (::fchmod(file, mode) != 0) return SkipReason::kWriteFailed;
  return SkipReason::kNone;
}

}  // namespace

SkipReason ReadAccessAcl(int file, std::string& acl) {
  acl.clear();
  // One question for the common answer, no ACL; a file system that keeps
  // none says so the same way.
  const ssize_t stored = ::fgetxattr(file, "system.posix_acl_access", nullptr, 0);
  if (stored < 0) {
    return errno == ENODATA || NoAclsHere(errno) ? SkipReason::kNone : LookFailure(errno);
  }
  const int extended = acl_extended_fd(file);
  if (extended == 0) return SkipReason::kNone;
  if (extended < 0) return NoAclsHere(errno) ? SkipReason::kNone : LookFailure(errno);
  const Acl read(acl_get_fd(file));
  if (read == nullptr) return LookFailure(errno);
  const ssize_t size = acl_size(read.get());
  if (size <= 0) return SkipReason::kOutOfMemory;
  acl.resize(static_cast<std::size_t>(size));
  if (acl_copy_ext(acl.data(), read.get(), size) < 0) return SkipReason::kOutOfMemory;
  return SkipReason::kNone;
}

namespace {

// umask() tells the mask only by setting a new one: set and put back once,
// while the program is being loaded, before main and so before any thread
// exists that could make a file in between with the wrong mask. Read so,
// it needs neither /proc nor a guess.
mode_t ReadUmaskOnce() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

const mode_t umask_at_start = ReadUmaskOnce();

}  // namespace

mode_t CurrentUmask() { return umask_at_start; }

SkipReason GiveInputPermissions(int file, const FileFacts& input, const NewFileStart& start) {
  // Made with the input's mode bits, of which the kernel took the umask's:
  // with the input's group, no ACL on either side, that is the "~" file's
  // due, and nothing needs setting.
  if (!start.made_private && !start.acl_inherited && input.access_acl.empty() &&
      start.group == input.group) {
    return SkipReason::kNone;
  }
  mode_t mode = start.due & 0777;
  if (!start.made_private) {
    struct stat made;
    if (::fstat(file, &made) != 0) return SkipReason::kWriteFailed;
    mode = made.st_mode & input.permissions & 0777;
  }
  // Where the input's group cannot be given (EPERM: the user is no member;
  // EINVAL: a group this user namespace cannot name), the file takes the
  // user's own, explicitly (a set-group-ID folder gave it the folder's),
  // and the permissions meant for the input's group go to nobody: kept,
  // with narrowed bits. Any other failure, or none of the two groups given,
  // skips the file: its permissions could not be made what they must be.
  if (::fchown(file, static_cast<uid_t>(-1), input.group) != 0) {
    if (!NotGivenAway(errno) || ::fchown(file, static_cast<uid_t>(-1), ::getegid()) != 0) {
      return SkipReason::kWriteFailed;
    }
    mode &= ~static_cast<mode_t>(070);
  }
  return SetAclAndMode(file, input.access_acl, mode);
}

SkipReason GiveReplacedPermissions(int file, const FileFacts& old, const NewFileStart& start) {
  mode_t mode = old.permissions & 07777;
  if (start.owner != old.owner || start.group != old.group) {
    // Owner first, as changing it clears set-id bits, and the mode after
    // the last write, which clears them too. Only root may give a file
    // away, and only a member of a group may give it that group (EPERM, or
    // EINVAL for an id this user namespace cannot name): then the file is
    // kept as this user's, or with the group it has, and the bits narrowed
    // below to what the owner and group it has may be given. Any other
    // failure (EIO, EROFS, ...) skips the file: its owner is not known to
    // be what it must be.
    if (::fchown(file, old.owner, old.group) != 0) {
      if (!NotGivenAway(errno)) return SkipReason::kWriteFailed;
      if (::fchown(file, static_cast<uid_t>(-1), old.group) != 0 && !NotGivenAway(errno)) {
        return SkipReason::kWriteFailed;
      }
    }
    struct stat made;
    if (::fstat(file, &made) != 0) return SkipReason::kWriteFailed;
    if (made.st_uid != old.owner) mode &= ~static_cast<mode_t>(S_ISUID);
    if (made.st_gid != old.group) mode &= ~static_cast<mode_t>(S_ISGID | 070);
  }
  // No ACL to give and none inherited: the mode alone says it all.
  if (!start.acl_inherited && old.access_acl.empty()) {
    return ::fchmod(file, mode) == 0 ? SkipReason::kNone : SkipReason::kWriteFailed;
  }
  return SetAclAndMode(file, old.access_acl, mode);
}

}  // namespace pagewash::file_io
