#pragma once

#include <string>
#include <vector>

class QByteArray;

namespace pagewash::toolkit::qt {

// The local file paths of a drop's URI list (text/uri-list), in its order,
// as the exact bytes that the URIs percent-encode. A URI names a local file
// when it is file:///path, file:/path, or file://HOST/path with HOST
// "localhost" or this machine's host name; relative and other hosts' URIs
// are left out, as are entries that no path can stand for safely.
std::vector<std::string> LocalPathsOf(const QByteArray& uri_list);

// The same with the host name given, for tests.
std::vector<std::string> LocalPathsOf(const QByteArray& uri_list, const std::string& host_name);

}  // namespace pagewash::toolkit::qt
