#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/cli/walk/folder_listing.h"
#include "core/files/linux/linux_util.h"
#include "core/files/linux/paths.h"

namespace pagewash::cli {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kFolder;
  if (S_ISREG(mode)) return EntryType::kFile;
  return EntryType::kOther;
}

// A link is told apart by what it leads to, asked relative to the folder;
// the answer only sorts the entry: a file is opened by the core, which
// looks again for itself.
EntryType TypeOfLink(int folder_fd, const char* name) {
  struct stat target;
  if (::fstatat(folder_fd, name, &target, 0) != 0) return EntryType::kDanglingLink;
  switch (TypeOfMode(target.st_mode)) {
    case EntryType::kFolder: return EntryType::kLinkToFolder;
    case EntryType::kFile: return EntryType::kLinkToFile;
    default: return EntryType::kOther;
  }
}

EntryType TypeAt(int folder_fd, const char* name) {
  struct stat entry;
  if (::fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since it was listed: nothing to convert there.
    return EntryType::kMissing;
  }
  if (S_ISLNK(entry.st_mode)) return TypeOfLink(folder_fd, name);
  return TypeOfMode(entry.st_mode);
}

// An open refused because no folder stands at the name: nothing there
// (ENOENT), a link refused by O_NOFOLLOW (ELOOP), or not a folder (ENOTDIR).
FolderError OpenError(int code) {
  const bool no_folder = code == ENOENT || code == ELOOP || code == ENOTDIR;
  return {no_folder ? FolderFailure::kNoFolderThere : FolderFailure::kUnreadable, code};
}

FolderError ReadError(int code) { return {FolderFailure::kUnreadable, code}; }

bool Adopt(int fd, FolderHandle& folder, FolderError& error) {
  if (fd < 0) {
    error = OpenError(errno);
    return false;
  }
  folder = std::make_shared<const file_io::File>(fd);
  return true;
}

}  // namespace

bool OpenWalkRoot(const std::string& path, FolderHandle& folder, FolderError& error) {
  // The one way the file layer opens the folders of a named file.
  file_io::File opened;
  errno = 0;
  const SkipReason reason = file_io::OpenFolderSafely(AT_FDCWD, path, opened);
  if (reason != SkipReason::kNone) {
    error = reason == SkipReason::kUnsafeLink
                ? FolderError{FolderFailure::kRefusedLink, ELOOP}
                : OpenError(errno != 0 ? errno : ENOTDIR);
    return false;
  }
  // A folder that may be searched but not read comes as a mere place
  // (O_PATH), which cannot be listed: opened again for reading, to say why.
  const int status = ::fcntl(file_io::Descriptor(opened), F_GETFL);
  if (status >= 0 && (status & O_PATH) != 0) {
    return Adopt(::openat(file_io::Descriptor(opened), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                 folder, error);
  }
  folder = std::make_shared<const file_io::File>(std::move(opened));
  return true;
}

// O_NOFOLLOW refuses what a swap could put there; the listed id is not
// needed.
bool OpenSubfolder(const FolderHandle& parent, const std::string&, const std::string& name,
                   std::uint64_t, FolderHandle& folder, FolderError& error) {
  // One component, with O_NOFOLLOW: the kernel refuses a link at the name
  // (ELOOP), and O_DIRECTORY anything that is not a folder (ENOTDIR).
  return Adopt(::openat(file_io::Descriptor(*parent), name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               folder, error);
}

bool ListFolder(const FolderHandle& folder, const std::string&,
                std::vector<FolderEntry>& entries, FolderError& error) {
  // A copy of the handle for the listing, which closedir closes; the
  // folder's own handle stays open for the conversions in it.
  const int copy = ::fcntl(file_io::Descriptor(*folder), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    error = ReadError(errno);
    return false;
  }
  const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
  if (!dir) {
    error = ReadError(errno);
    ::close(copy);
    return false;
  }
  // The copy shares the position of the folder's handle: start at the top.
  ::rewinddir(dir.get());
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    EntryType type;
    switch (entry->d_type) {
      case DT_DIR: type = EntryType::kFolder; break;
      case DT_REG: type = EntryType::kFile; break;
      case DT_LNK: type = TypeOfLink(file_io::Descriptor(*folder), name); break;
      case DT_UNKNOWN: type = TypeAt(file_io::Descriptor(*folder), name); break;  // some file systems never say
      default: type = EntryType::kOther; break;
    }
    if (type != EntryType::kMissing) entries.push_back({name, type});
    errno = 0;
  }
  // A listing cut short by an error would leave files out without a word.
  if (errno == 0) return true;
  error = ReadError(errno);
  return false;
}

EntryType TypeInFolder(const FolderHandle& parent, const std::string&, const std::string& name) {
  return TypeAt(file_io::Descriptor(*parent), name.c_str());
}

EntryType TypeAtPath(const std::string& path) { return TypeAt(AT_FDCWD, path.c_str()); }

bool IsFolder(const std::string& path) {
  struct stat entry;
  return ::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

bool SameFolder(const FolderHandle& a, const FolderHandle& b) {
  struct stat one, other;
  return a && b && ::fstat(file_io::Descriptor(*a), &one) == 0 &&
         ::fstat(file_io::Descriptor(*b), &other) == 0 && file_io::SameFile(one, other);
}

}  // namespace pagewash::cli
