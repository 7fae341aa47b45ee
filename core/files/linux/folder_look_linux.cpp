#include "core/files/linux/folder_look_linux.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "core/files/linux/paths.h"

namespace pagewash::file_io {
namespace {

// Uses of a remembered look before the folder is asked again.
constexpr int kUsesPerLook = 64;

struct Remembered {
  // Alive only while the folder is open: a handle closed and another one
  // opened at the same address is never taken for it.
  std::weak_ptr<const File> folder;
  FolderLook look;
  int uses_left = 0;
};

// A walk converts in one folder at a time; a few entries cover a drop of
// files from several folders in turn.
thread_local std::array<Remembered, 8> remembered;
thread_local std::size_t next_slot = 0;

bool SameHandle(const std::weak_ptr<const File>& known, const std::shared_ptr<const File>& folder) {
  return !known.expired() && !known.owner_before(folder) && !folder.owner_before(known);
}

bool AskFolder(int folder, FolderLook& look) {
  if (::fstat(folder, &look.entry) != 0) return false;
  const ssize_t size = ::fgetxattr(folder, "system.posix_acl_default", nullptr, 0);
  look.default_acl =
      size > 0 || (size < 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
  return true;
}

}  // namespace

bool LookAtFolder(const std::shared_ptr<const File>& folder, FolderLook& look) {
  for (Remembered& known : remembered) {
    if (known.uses_left > 0 && SameHandle(known.folder, folder)) {
      --known.uses_left;
      look = known.look;
      return true;
    }
  }
  if (!AskFolder(Descriptor(*folder), look)) return false;
  Remembered& slot = remembered[next_slot];
  next_slot = (next_slot + 1) % remembered.size();
  slot.folder = folder;
  slot.look = look;
  slot.uses_left = kUsesPerLook - 1;
  return true;
}

}  // namespace pagewash::file_io
