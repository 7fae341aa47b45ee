#include "ui/qt/drop_paths.h"

#include <unistd.h>

#include <QByteArray>
#include <climits>
#include <string_view>

#include "core/text/ascii.h"

namespace pagewash::toolkit::qt {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii::ToLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that `encoded` percent-encodes. A "%" that is not followed by
// two hex digits stands for itself, as some senders leave it unencoded.
std::string PercentDecoded(std::string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const bool escape = encoded[i] == '%' && i + 2 < encoded.size();
    const int high = escape ? HexValue(encoded[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(encoded[i + 2]) : -1;
    if (low >= 0) {
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(encoded[i]);
    }
  }
  return bytes;
}

// Finds the encoded path of `uri` when it names a file on this machine.
bool LocalPathPart(std::string_view uri, std::string_view host_name, std::string_view& path) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() ||
      !ascii::EqualIgnoringCase(uri.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file would be read here under a local name.
    if (!host.empty() && !ascii::EqualIgnoringCase(host, "localhost") &&
        (host_name.empty() || !ascii::EqualIgnoringCase(host, host_name))) {
      return false;
    }
    rest.remove_prefix(slash);
  }
  // file:rel.html would be resolved against whatever folder we run in.
  if (rest.empty() || rest[0] != '/') return false;
  path = rest;
  return true;
}

std::string ThisHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace

std::vector<std::string> LocalPathsOf(const QByteArray& uri_list) {
  return LocalPathsOf(uri_list, ThisHostName());
}

std::vector<std::string> LocalPathsOf(const QByteArray& uri_list, const std::string& host_name) {
  const std::string_view list(uri_list.constData(), static_cast<std::size_t>(uri_list.size()));
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;  // a comment of the list
    std::string_view encoded;
    if (!LocalPathPart(line, host_name, encoded)) continue;
    std::string path = PercentDecoded(encoded);
    // Linux allows a line feed in a name, which would split into other paths
    // in the file list; a NUL byte would cut the name short when the file is
    // opened. Either way a file the user never dropped could be written, so
    // such an entry is left out.
    if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace pagewash::toolkit::qt
