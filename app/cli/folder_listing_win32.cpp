#include <windows.h>

#include "app/cli/folder_listing.h"
#include "app/cli/wide_text.h"

namespace pagewash::cli {
namespace {

struct FindHandle {
  HANDLE handle;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  bool ok = false;
  const std::wstring pattern = WideFromUtf8(JoinPath(folder, "*"), &ok);
  if (!ok) return false;
  WIN32_FIND_DATAW found;
  const FindHandle find{FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0)};
  if (find.handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    bool converted = false;
    std::string name = Utf8FromWide(wide, &converted);
    // A name that UTF-8 cannot carry cannot reach the core either; it is
    // listed anyway, so that its conversion reports it.
    if (!converted) name = Utf8FromWide(std::wstring(wide.size(), L'?'));
    EntryType type = EntryType::kOther;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::kLinkToFolder
                                                                     : EntryType::kFolder;
    }
    entries.push_back({std::move(name), type});
  } while (FindNextFileW(find.handle, &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool IsFolder(const std::string& path) {
  bool ok = false;
  const std::wstring wide = WideFromUtf8(path, &ok);
  if (!ok) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (EndsWithSeparator(folder)) return folder + name;
  // The separator the path already uses, so that reports read as typed.
  const bool forward = folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos;
  return folder + (forward ? "/" : "\\") + name;
}

}  // namespace pagewash::cli
