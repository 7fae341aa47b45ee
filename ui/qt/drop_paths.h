#pragma once

#include <string>
#include <vector>

class QMimeData;

namespace pagewash::toolkit::qt {

// The local file paths of a drop's URL list, in its order, as bytes in the
// file-name encoding. Entries that name no local file are left out.
std::vector<std::string> LocalPathsOf(const QMimeData& data);

}  // namespace pagewash::toolkit::qt
