#pragma once

// Splitting a path into its folder and its file name, by the separators of
// the platform: "/" on POSIX, where a backslash is an ordinary character of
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

}  // namespace pagewash::path
