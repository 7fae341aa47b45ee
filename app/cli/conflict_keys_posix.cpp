/*
 * Builds the keys by which conversions touching a common file are recognised. Each path gives a
 * key for its name within its folder and, if it exists, one for the file itself, with device and
 * inode numbers as identity.
 */
#include <sys/stat.h>

#include "app/cli/conflict_keys.h"

namespace pagewash::cli {
namespace {

std::string IdentityOf(const struct stat& entry) {
  return std::to_string(entry.st_dev) + ":" + std::to_string(entry.st_ino);
}

void AddKeys(const std::string& path, FolderIdentities& folders, ConversionKeys& out,
             bool is_input) {
  struct stat entry;
  // stat follows links, so a symbolic link, its target and any hard link to it all give the same
  // "i" key.
  if (::stat(path.c_str(), &entry) == 0) {
    out.keys.push_back("i" + IdentityOf(entry));
    if (is_input && S_ISREG(entry.st_mode)) out.input_size = entry.st_size;
  }
  const std::size_t slash = path.find_last_of('/');
  // "a/b.html" splits into "a/" and "b.html". Keeping the slash makes the folder of "/b.html" the
  // root and not an empty path.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto known = folders.by_path.find(folder);
  if (known == folders.by_path.end()) {
    struct stat folder_entry;
    // A folder that cannot be asked is keyed by its path as given.
    const std::string id = ::stat(folder.c_str(), &folder_entry) == 0
                               ? IdentityOf(folder_entry)
                               : "path " + folder;
    // Later files in the same folder reuse this answer and save a stat call.
    known = folders.by_path.emplace(folder, id).first;
  }
  // The folder counts by identity, so "a/b.html" and "./a/b.html" share this key even before the
  // file exists.
  out.keys.push_back("n" + known->second + "/" + name);
}

}  // namespace

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities& folders) {
  ConversionKeys keys;
  AddKeys(input, folders, keys, true);
  if (output != input) AddKeys(output, folders, keys, false);
  return keys;
}

}  // namespace pagewash::cli
