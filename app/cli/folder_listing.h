#pragma once

// Reading one folder, one realisation per platform. Names are bytes on
// POSIX and UTF-8 on Windows.

#include <string>
#include <vector>

namespace pagewash::cli {

enum class EntryType {
  kFolder,        // a real folder, walked into
  kLinkToFolder,  // a symbolic link or junction to a folder, never followed
  kOther,         // a file, a link to one, or anything else the core decides on
};

struct FolderEntry {
  std::string name;
  EntryType type;
};

// Every entry of `folder` but "." and "..", in no particular order. False
// when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// True when `path` names a folder, following links: a folder named as a path
// is walked even when it is reached through a link.
bool IsFolder(const std::string& path);

// `folder` and `name` with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace pagewash::cli
