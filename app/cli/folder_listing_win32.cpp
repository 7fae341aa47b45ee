#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "app/cli/folder_listing.h"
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

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

// The "\\?\" form of a path the walk was given or made, so that names with
// trailing dots or spaces and device names ("con", "nul") mean the entry of
// that name and nothing else; nothing for bytes no name could have given.
std::optional<std::wstring> FullPath(const std::string& path) {
  return file_io::ExtendedPath(path);
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::optional<std::wstring> pattern = FullPath(folder);
  if (!pattern) return false;
  if (pattern->back() != L'\\') *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW found;
  const FindHandle find(FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  // An empty folder lists no entries; any other refusal is a folder that
  // cannot be read, which the walk reports.
  if (find.get() == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name == u"." || name == u"..") continue;
    EntryType type = EntryType::kOther;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::kLinkToFolder
                                                                     : EntryType::kFolder;
    }
    // Every name, an unpaired surrogate too, comes back as the core takes it.
    entries.push_back({Utf8FromUtf16(name), type});
  } while (FindNextFileW(find.get(), &found));
  // A listing cut short is a folder that cannot be read, not a short one.
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool IsFolder(const std::string& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return false;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (EndsWithSeparator(folder)) return folder + name;
  // The separator the path already uses, so that reports read as typed.
  const bool forward = folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos;
  return folder + (forward ? "/" : "\\") + name;
}

}  // namespace pagewash::cli
