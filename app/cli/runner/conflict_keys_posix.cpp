#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "app/cli/runner/conflict_keys.h"
#include "core/convert.h"
#include "core/files/linux/linux_util.h"
#include "core/text/path.h"

namespace pagewash::cli {
namespace {

ConflictKey IdentityOf(const struct stat& entry) {
  return IdentityKey(static_cast<std::uint64_t>(entry.st_dev),
                     static_cast<std::uint64_t>(entry.st_ino));
}

// `entry` is what stat said of the path, or null when it could not say.
void AddFileKeys(const struct stat* entry, const ConflictKey& folder_identity,
                 std::string_view name, ConversionKeys& out, bool is_input) {
  if (entry) {
    out.keys.push_back(IdentityOf(*entry));
    if (is_input && S_ISREG(entry->st_mode)) out.input_size = entry->st_size;
  }
  out.keys.push_back(HashedKey(KeyKind::kName, name, folder_identity));
}

const ConflictKey& FolderIdentity(const std::string& folder, FolderIdentities& folders) {
  auto known = folders.by_path.find(folder);
  if (known != folders.by_path.end()) return known->second;
  // A cache, not a record: a long list of paths must not grow it for ever.
  if (folders.by_path.size() >= FolderIdentities::kMostRemembered) folders.by_path.clear();
  struct stat folder_entry;
  // A folder that cannot be asked is keyed by its path as given.
  const ConflictKey id = ::stat(folder.c_str(), &folder_entry) == 0
                             ? IdentityOf(folder_entry)
                             : HashedKey(KeyKind::kFolderPath, folder);
  return folders.by_path.emplace(folder, id).first->second;
}

void AddKeys(const std::string& path, FolderIdentities& folders, ConversionKeys& out,
             bool is_input) {
  // The folder keeps its separator, as KeysInFolder's fallback key does.
  const std::size_t name_start = path::NameStart(path);
  const std::string folder = name_start == 0 ? "." : path.substr(0, name_start);
  const std::string name = path.substr(name_start);
  struct stat entry;
  // An output's identity needs no key: a "~" name is replaced, never written
  // through, so what it is a link to is not touched.
  const bool known = is_input && ::stat(path.c_str(), &entry) == 0;
  AddFileKeys(known ? &entry : nullptr, FolderIdentity(folder, folders), name, out, is_input);
}

}  // namespace

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities& folders) {
  ConversionKeys keys;
  AddKeys(input, folders, keys, true);
  if (output != input) AddKeys(output, folders, keys, false);
  return keys;
}

ConversionKeys KeysInFolder(const FolderHandle& folder, const std::string& path,
                            std::size_t name_start, bool overwrite, FolderIdentities& folders) {
  if (!folder) return KeysFor(path, OutputPathFor(path, overwrite), folders);
  const int fd = file_io::Descriptor(*folder);
  if (folders.last_open != folder) {
    struct stat folder_entry;
    folders.last_open = folder;
    folders.last_open_identity =
        ::fstat(fd, &folder_entry) == 0
            ? IdentityOf(folder_entry)
            : HashedKey(KeyKind::kFolderPath, std::string_view(path).substr(0, name_start));
  }
  ConversionKeys keys;
  const std::string name = path.substr(name_start);
  struct stat entry;
  // Through a link, as KeysFor does: with -L a walked link meets its target.
  const bool known = ::fstatat(fd, name.c_str(), &entry, 0) == 0;
  AddFileKeys(known ? &entry : nullptr, folders.last_open_identity, name, keys, true);
  if (!overwrite) AddFileKeys(nullptr, folders.last_open_identity, "~" + name, keys, false);
  return keys;
}

}  // namespace pagewash::cli
