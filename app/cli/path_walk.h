#pragma once

// The files that one folder given with -r stands for.

#include <string>
#include <vector>

namespace pagewash::cli {

struct WalkedPath {
  std::string path;
  bool unreadable_folder = false;  // a folder whose listing failed: reported, not converted
};

// Every file under `folder` whose name matches one of `includes` and does
// not begin with "~" (those are outputs of an earlier run), depth first, the
// entries of each folder in byte order of their names. Subfolders are
// entered whatever their names; links to folders are passed over, so a walk
// never leaves the tree and never loops.
std::vector<WalkedPath> WalkFolder(const std::string& folder,
                                   const std::vector<std::string>& includes);

// Whether a walk takes a file of this name.
bool WalkTakes(const std::string& name, const std::vector<std::string>& includes);

}  // namespace pagewash::cli
