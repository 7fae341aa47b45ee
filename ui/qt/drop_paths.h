#pragma once

#include <string>
#include <vector>

class QByteArray;

namespace pagewash::toolkit::qt {

// The local file paths of a drop's URL list (text/uri-list), in its order,
// as bytes in the file-name encoding. Entries that name no local file, or
// that no path can stand for safely, are left out.
std::vector<std::string> LocalPathsOf(const QByteArray& uri_list);

}  // namespace pagewash::toolkit::qt
