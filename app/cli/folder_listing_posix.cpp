/*
 * Lists a folder with readdir and sorts its entries by d_type, asking the file system only about
 * those that d_type does not settle.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "app/cli/folder_listing.h"

namespace pagewash::cli {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// lstat comes first so that a link is seen as itself; stat then overwrites `entry` with the link's
// target. A dangling link, or an entry gone since it was listed, ends as kOther.
EntryType TypeOf(const std::string& path) {
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0) return EntryType::kOther;
  if (S_ISDIR(entry.st_mode)) return EntryType::kFolder;
  if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return EntryType::kLinkToFolder;
  }
  return EntryType::kOther;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::kOther;
    switch (entry->d_type) {
      case DT_DIR: type = EntryType::kFolder; break;
      case DT_REG: type = EntryType::kOther; break;
      default: type = TypeOf(JoinPath(folder, name)); break;  // links, and unknown types
    }
    entries.push_back({name, type});
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    // TypeOf may have left it set, as a dangling link does, so it is cleared before the next call.
    errno = 0;
  }
  // A listing cut short by an error would leave files out without a word.
  return errno == 0;
}

bool IsFolder(const std::string& path) {
  struct stat entry;
  return ::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace pagewash::cli
