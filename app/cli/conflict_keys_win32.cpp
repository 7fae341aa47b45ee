#include <windows.h>

#include "app/cli/conflict_keys.h"
#include "app/cli/wide_text.h"
#include "core/convert.h"

namespace pagewash::cli {
namespace {

// The full path with long names in upper case. Nothing here opens a file:
// an open handle, however shared, makes another job's rename over that file
// fail. Names differ in case only for the eye on Windows, and a relative
// path, an absolute one and a short 8.3 name of one file meet here. Links
// need no identity of their own: the core leaves them alone on Windows.
std::wstring CanonicalName(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed > 0 ? needed : 1, L'\0');
  const DWORD got = needed > 0 ? GetFullPathNameW(path.c_str(), needed, full.data(), nullptr) : 0;
  if (got == 0 || got >= needed) return path;
  full.resize(got);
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
  const std::wstring wide = WideFromUtf8(path);
  if (is_input) {
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &entry) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      out.input_size = (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) |
                       entry.nFileSizeLow;
    }
  }
  out.keys.push_back("n" + Utf8FromWide(CanonicalName(wide)));
}

}  // namespace

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities&) {
  ConversionKeys keys;
  AddKeys(input, keys, true);
  if (output != input) AddKeys(output, keys, false);
  return keys;
}

// Walked folders have no handle here yet: their files are keyed by path.
ConversionKeys KeysInFolder(const FolderHandle&, const std::string& path, std::size_t,
                            bool overwrite, FolderIdentities& folders) {
  return KeysFor(path, OutputPathFor(path, overwrite), folders);
}

}  // namespace pagewash::cli
