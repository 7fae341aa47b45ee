#pragma once

// Splitting a path into its folder and its file name, and joining the two,
// by the separators of the platform: "/" on POSIX, where a backslash is an ordinary character of
// a name, and both "\" and "/" on Windows.

#include <cstddef>
#include <string>
#include <string_view>

namespace pagewash::path {

#ifdef _WIN32
inline constexpr std::string_view kSeparators = "\\/";
#else
inline constexpr std::string_view kSeparators = "/";
#endif

// Where the file name of `path` starts: just after its last separator, or 0
// when it has none.
inline std::size_t NameStart(std::string_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// What follows the last separator; empty when the path ends in one.
inline std::string FileNameOf(std::string_view path) {
  return std::string(path.substr(NameStart(path)));
}

// The folder that holds the entry `path` names, for opening it: "." for a
// bare name, the root itself for an entry in the root, and otherwise the
// path up to its last separator, that separator left out.
inline std::string FolderOf(std::string_view path) {
  const std::size_t start = NameStart(path);
  if (start == 0) return ".";
  if (start == 1) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, start - 1));
}

// `folder` and `name` with one separator between them: none added after a
// folder that ends in one (on Windows also after a drive's colon, "C:"
// names the drive's working folder). On Windows the separator is the one
// the folder already uses, so that a report reads as the path was typed.
inline std::string Join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
#ifdef _WIN32
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':')) {
    return joined.append(name);
  }
  const bool forward =
      folder.find('\\') == std::string_view::npos && folder.find('/') != std::string_view::npos;
  joined += forward ? '/' : '\\';
#else
  if (!folder.empty() && folder.back() == '/') return joined.append(name);
  joined += '/';
#endif
  return joined.append(name);
}

}  // namespace pagewash::path
