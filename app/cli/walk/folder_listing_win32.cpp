#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/walk/folder_listing.h"
#include "core/text/path.h"
#include "core/text/utf16.h"
#include "core/files/win32/win32_path.h"
#include "core/files/win32/win32_relative.h"

namespace pagewash::cli {
namespace {

// What a folder handle of the walk may do: list the folder, pass through it
// to its entries, and say what it is. Others may rename or delete it
// meanwhile; the walk keeps the folder it opened.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A Win32 code of its own for an entry that is a link where a folder was
// listed: never an error the system gave, so never mistaken for one.
constexpr DWORD kOpenedALink = ERROR_CANT_ACCESS_FILE;

HANDLE HandleOf(const FolderHandle& folder) {
  return reinterpret_cast<HANDLE>(folder->native());
}

// The "\\?\" form of a path the walk was given or made, so that names with
// trailing dots or spaces and device names ("con", "nul") mean the entry of
// that name and nothing else; nothing for bytes no name could have given.
std::optional<std::wstring> FullPath(const std::string& path) {
  return file_io::ExtendedPath(path);
}

std::optional<std::wstring> WideName(const std::string& name) {
  const std::optional<std::u16string> wide = Utf16FromUtf8(name);
  if (!wide) return std::nullopt;
  return std::wstring(wide->begin(), wide->end());
}

std::string Narrow(std::wstring_view wide) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                                           wide.size()));
}

// An open refused because no folder stands at the name: nothing there, a
// file there, or a link the open would not follow.
FolderError OpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // STATUS_NOT_A_DIRECTORY
    case kOpenedALink:
      return {FolderFailure::kNoFolderThere, static_cast<int>(code)};
    default: return {FolderFailure::kUnreadable, static_cast<int>(code)};
  }
}

FolderError ReadError(DWORD code) { return {FolderFailure::kUnreadable, static_cast<int>(code)}; }

EntryType TypeOfAttributes(DWORD attributes) {
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return link ? EntryType::kLinkToFolder : EntryType::kFolder;
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return link ? EntryType::kLinkToFile : EntryType::kFile;
}

// Whether the folder opened is the one its parent listed: where a link
// was put at the name after the listing and the open followed it anyway
// (Wine), the folder it leads to has another id. Only on NTFS, where the
// listing's id is the file reference number that the handle reports too
// (Wine says NTFS, and gives the inode for both); FAT has no ids, and
// ReFS's do not always fit in 64 bits.
bool IsListedFolder(const FolderHandle& parent, HANDLE opened, std::uint64_t listed_id) {
  if (listed_id == 0 || listed_id == ~std::uint64_t{0}) return true;
  wchar_t file_system[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(HandleOf(parent), nullptr, 0, nullptr, nullptr, nullptr,
                                     file_system, MAX_PATH + 1) ||
      std::wstring_view(file_system) != L"NTFS") {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened, &info)) return false;
  const std::uint64_t id =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id == listed_id;
}

bool Adopt(HANDLE handle, FolderHandle& folder) {
  folder = std::make_shared<const file_io::File>(reinterpret_cast<std::intptr_t>(handle));
  return true;
}

}  // namespace

// The named folder is opened by its path, a junction or link at it
// followed, as the user named it; every folder below it relative to its
// parent's handle.
bool OpenWalkRoot(const std::string& path, FolderHandle& folder, FolderError& error) {
  folder = nullptr;
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) {
    error = OpenError(ERROR_INVALID_NAME);
    return false;
  }
  const HANDLE opened = CreateFileW(full->c_str(), kFolderAccess, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = OpenError(GetLastError());
    return false;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(opened);
    error = OpenError(ERROR_DIRECTORY);
    return false;
  }
  return Adopt(opened, folder);
}

// FILE_OPEN_REPARSE_POINT opens a junction or symbolic link at the name as
// itself, which the attribute check then refuses. Wine 8 follows a Unix
// link at the name instead, and the folder it leads to is walked there.
bool OpenSubfolder(const FolderHandle& parent, const std::string&, const std::string& name,
                   std::uint64_t listed_id, FolderHandle& folder, FolderError& error) {
  folder = nullptr;
  const std::optional<std::wstring> wide = WideName(name);
  if (!parent || !wide) {
    error = OpenError(ERROR_INVALID_NAME);
    return false;
  }
  DWORD code = 0;
  const HANDLE opened =
      file_io::OpenRelative(HandleOf(parent), *wide, kFolderAccess, kShareAll, FILE_OPEN,
                            FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                                FILE_OPEN_FOR_BACKUP_INTENT,
                            code);
  if (opened == INVALID_HANDLE_VALUE) {
    error = OpenError(code);
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) {
    error = ReadError(GetLastError());
    CloseHandle(opened);
    return false;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !IsListedFolder(parent, opened, listed_id)) {
    CloseHandle(opened);
    error = OpenError(kOpenedALink);
    return false;
  }
  return Adopt(opened, folder);
}

bool ListFolder(const FolderHandle& folder, const std::string&, std::vector<FolderEntry>& entries,
                FolderError& error) {
  if (!folder || !folder->IsOpen()) {
    error = ReadError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Entries are 8-byte aligned records; each call fills the buffer with as
  // many as fit, the first from the folder's start.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(HandleOf(folder), next, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD code = GetLastError();
      // The end of the listing; an empty volume root has no "." to list.
      if (code == ERROR_NO_MORE_FILES ||
          (code == ERROR_FILE_NOT_FOUND && next == FileIdBothDirectoryRestartInfo)) {
        return true;
      }
      // A listing cut short is a folder that cannot be read, not a short one.
      error = ReadError(code);
      return false;
    }
    next = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view wide(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") {
        // Every name, an unpaired surrogate too, comes back as the core takes it.
        entries.push_back({Narrow(wide), TypeOfAttributes(found->FileAttributes),
                           static_cast<std::uint64_t>(found->FileId.QuadPart)});
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
}

EntryType TypeAtPath(const std::string& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return EntryType::kMissing;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::kMissing;
  return TypeOfAttributes(attributes);
}

// Opened as itself, for its attributes only, relative to the parent.
EntryType TypeInFolder(const FolderHandle& parent, const std::string&, const std::string& name) {
  const std::optional<std::wstring> wide = WideName(name);
  if (!parent || !wide) return EntryType::kMissing;
  DWORD code = 0;
  const HANDLE opened = file_io::OpenRelative(HandleOf(parent), *wide, FILE_READ_ATTRIBUTES,
                                              kShareAll, FILE_OPEN,
                                              FILE_OPEN_REPARSE_POINT |
                                                  FILE_OPEN_FOR_BACKUP_INTENT,
                                              code);
  if (opened == INVALID_HANDLE_VALUE) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryType::kMissing
                                                                        : EntryType::kOther;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool known =
      GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) != 0;
  CloseHandle(opened);
  return known ? TypeOfAttributes(tag.FileAttributes) : EntryType::kOther;
}

bool IsFolder(const std::string& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return false;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameFolder(const FolderHandle&, const FolderHandle&) { return false; }

}  // namespace pagewash::cli
