#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "app/cli/folder_listing.h"
#include "core/path.h"
#include "core/utf16.h"
#include "core/win32_path.h"

namespace pagewash::cli {
namespace {

// One directory search, closed once, by its one owner.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The "\\?\" form of a path the walk was given or made, so that names with
// trailing dots or spaces and device names ("con", "nul") mean the entry of
// that name and nothing else; nothing for bytes no name could have given.
std::optional<std::wstring> FullPath(const std::string& path) {
  return file_io::ExtendedPath(path);
}

std::string Narrow(std::wstring_view wide) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                                           wide.size()));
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
  if (IsFolder(path::Join(parent_path, name))) return true;
  error = ERROR_PATH_NOT_FOUND;
  return false;
}

bool ListFolder(const FolderHandle&, const std::string& folder, std::vector<FolderEntry>& entries,
                int& error) {
  std::optional<std::wstring> pattern = FullPath(folder);
  error = ERROR_INVALID_NAME;
  if (!pattern) return false;
  if (pattern->back() != L'\\') *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW found;
  const FindHandle find(FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  // An empty folder lists no entries; any other refusal is a folder that
  // cannot be read, which the walk reports.
  if (find.get() == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return error == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::wstring_view wide(found.cFileName);
    if (wide == L"." || wide == L"..") continue;
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    EntryType type = link ? EntryType::kLinkToFile : EntryType::kFile;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = link ? EntryType::kLinkToFolder : EntryType::kFolder;
    }
    // Every name, an unpaired surrogate too, comes back as the core takes it.
    entries.push_back({Narrow(wide), type});
  } while (FindNextFileW(find.get(), &found));
  // A listing cut short is a folder that cannot be read, not a short one.
  error = static_cast<int>(GetLastError());
  return error == ERROR_NO_MORE_FILES;
}

EntryType TypeAtPath(const std::string& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return EntryType::kMissing;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kFolder;
  return EntryType::kFile;
}

EntryType TypeInFolder(const FolderHandle&, const std::string& parent_path,
                       const std::string& name) {
  return TypeAtPath(path::Join(parent_path, name));
}

bool IsFolder(const std::string& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return false;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
  return Narrow(wide);
}

}  // namespace pagewash::cli
