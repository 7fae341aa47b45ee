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

// Folders are walked by path here for now: the handles stay null, and the
// core converts each walked file by its path.
bool OpenWalkRoot(const std::string& path, FolderHandle& folder, int& error) {
  folder = nullptr;
  if (IsFolder(path)) return true;
  error = ERROR_PATH_NOT_FOUND;
  return false;
}

bool OpenSubfolder(const FolderHandle&, const std::string& parent_path, const std::string& name,
                   FolderHandle& folder, int& error) {
  folder = nullptr;
  if (IsFolder(JoinPath(parent_path, name))) return true;
  error = ERROR_PATH_NOT_FOUND;
  return false;
}

bool ListFolder(const FolderHandle&, const std::string& folder, std::vector<FolderEntry>& entries,
                int& error) {
  bool ok = false;
  const std::wstring pattern = WideFromUtf8(JoinPath(folder, "*"), &ok);
  error = ERROR_INVALID_NAME;
  if (!ok) return false;
  WIN32_FIND_DATAW found;
  const FindHandle find{FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0)};
  if (find.handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return error == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::wstring wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    bool converted = false;
    std::string name = Utf8FromWide(wide, &converted);
    // A name that UTF-8 cannot carry cannot reach the core either; it is
    // listed anyway, so that its conversion reports it.
    if (!converted) name = Utf8FromWide(std::wstring(wide.size(), L'?'));
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    EntryType type = link ? EntryType::kLinkToFile : EntryType::kFile;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = link ? EntryType::kLinkToFolder : EntryType::kFolder;
    }
    entries.push_back({std::move(name), type});
  } while (FindNextFileW(find.handle, &found));
  error = static_cast<int>(GetLastError());
  return error == ERROR_NO_MORE_FILES;
}

EntryType TypeAtPath(const std::string& path) {
  bool ok = false;
  const std::wstring wide = WideFromUtf8(path, &ok);
  if (!ok) return EntryType::kMissing;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kFolder;
  return EntryType::kFile;
}

EntryType TypeInFolder(const FolderHandle&, const std::string& parent_path,
                       const std::string& name) {
  return TypeAtPath(JoinPath(parent_path, name));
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

std::string ErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return Utf8FromWide(wide);
}

}  // namespace pagewash::cli
