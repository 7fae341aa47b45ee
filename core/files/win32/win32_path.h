#pragma once

// The full "\\?\" form of a path, in which the wide file functions take
// every name as it stands.

#include <optional>
#include <string>

namespace pagewash::file_io {

// `path` (UTF-8, as DroppedFileList carries it) as a full UTF-16 path with
// the "\\?\" prefix ("\\?\UNC\" for \\server\share paths). Separators of
// both kinds become backslashes, repeated ones one, and "." and ".."
// components are resolved as Win32 resolves them, but the names themselves
// are kept whole: trailing dots and spaces and device names such as "nul"
// stay what they are. A path that is not absolute is taken against the
// current folder. Nothing for bytes that are not UTF-8 (or WTF-8), for a NUL
// or for a device path ("\\.\").
std::optional<std::wstring> ExtendedPath(const std::string& path);

}  // namespace pagewash::file_io
