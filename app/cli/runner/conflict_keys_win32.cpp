#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/cli/runner/conflict_keys.h"
#include "core/convert.h"
#include "core/files/win32/win32_path.h"

namespace pagewash::cli {
namespace {

// The "\\?\" full path with long names in upper case. Nothing here opens a
// file: an open handle, however shared, makes another job's rename over
// that file fail. Names differ in case only for the eye on Windows, and a
// relative path, an absolute one and a short 8.3 name of one file meet
// here; "dir." and "dir" stay apart, as the core keeps them apart. Links
// need no identity of their own: the core leaves them alone on Windows.
std::wstring CanonicalName(std::wstring full) {
  const DWORD long_needed = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (long_needed > 0) {
    std::wstring long_name(long_needed, L'\0');
    const DWORD long_got = GetLongPathNameW(full.c_str(), long_name.data(), long_needed);
    if (long_got > 0 && long_got < long_needed) {
      long_name.resize(long_got);
      full = long_name;
    }
  }
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

void AddKeys(const std::string& path, ConversionKeys& out, bool is_input) {
  const std::optional<std::wstring> full = file_io::ExtendedPath(path);
  // Bytes that name no file: the core skips the entry, and only the same
  // bytes meet it.
  if (!full) {
    out.keys.push_back(HashedKey(KeyKind::kUnnamable, path));
    return;
  }
  if (is_input) {
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (GetFileAttributesExW(full->c_str(), GetFileExInfoStandard, &entry) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      out.input_size = (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) |
                       entry.nFileSizeLow;
    }
  }
  const std::wstring name = CanonicalName(*full);
  out.keys.push_back(HashedKey(
      KeyKind::kName, std::string_view(reinterpret_cast<const char*>(name.data()),
                                       name.size() * sizeof(wchar_t))));
}

}  // namespace

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities&) {
  ConversionKeys keys;
  AddKeys(input, keys, true);
  if (output != input) AddKeys(output, keys, false);
  return keys;
}

// Walked folders have no handle here: their files are keyed by path.
ConversionKeys KeysInFolder(const FolderHandle&, const std::string& path, std::size_t,
                            bool overwrite, FolderIdentities& folders) {
  return KeysFor(path, OutputPathFor(path, overwrite), folders);
}

}  // namespace pagewash::cli
