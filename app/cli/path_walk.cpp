#include "app/cli/path_walk.h"

#include <algorithm>

#include "app/cli/folder_listing.h"
#include "app/cli/name_pattern.h"

namespace pagewash::cli {
namespace {

void Walk(const std::string& folder, const std::vector<std::string>& includes,
          std::vector<WalkedPath>& out) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) {
    out.push_back({folder, true});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    switch (entry.type) {
      case EntryType::kFolder: Walk(JoinPath(folder, entry.name), includes, out); break;
      case EntryType::kLinkToFolder: break;
      case EntryType::kOther:
        if (WalkTakes(entry.name, includes)) out.push_back({JoinPath(folder, entry.name)});
        break;
    }
  }
}

}  // namespace

bool WalkTakes(const std::string& name, const std::vector<std::string>& includes) {
  if (!name.empty() && name.front() == '~') return false;
  return std::any_of(includes.begin(), includes.end(),
                     [&](const std::string& pattern) { return NameMatches(pattern, name); });
}

std::vector<WalkedPath> WalkFolder(const std::string& folder,
                                   const std::vector<std::string>& includes) {
  // The whole tree is listed before any of its files is converted: a
  // listing taken while files are renamed over others may show a name twice
  // or not at all.
  std::vector<WalkedPath> out;
  Walk(folder, includes, out);
  return out;
}

}  // namespace pagewash::cli
