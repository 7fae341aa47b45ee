#include <windows.h>

#include <algorithm>

#include "core/convert.h"
#include "core/file_io.h"
#include "core/file_io_common.h"

namespace pagewash::file_io {
namespace {

constexpr DWORD kLargestRequest = DWORD{1} << 30;

// Bytes that WriteAll may still write before failing; negative: no limit.
HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File Wrap(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }

std::int64_t Combine(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

}  // namespace

bool File::IsOpen() const {
  return native_ != 0 &&
         native_ != reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

bool File::Close() {
  if (!IsOpen()) {
    Release();
    return true;
  }
  return CloseHandle(reinterpret_cast<HANDLE>(Release())) != 0;
}

File OpenForReading(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  return Wrap(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t SizeByPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA entry;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &entry) ||
      (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return Combine(entry.nFileSizeHigh, entry.nFileSizeLow);
}

EntryKind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kNothing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kRegularFile;
}

bool IsRegularFileOfSize(const File& file, std::int64_t size) {
  BY_HANDLE_FILE_INFORMATION info;
  // A console, a pipe or a device is no file on disk.
  return GetFileType(Handle(file)) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(Handle(file), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         Combine(info.nFileSizeHigh, info.nFileSizeLow) == size;
}

bool ReadWhole(const File& file, char* into, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(
        std::min<std::int64_t>(count - done, kLargestRequest));
    DWORD got = 0;
    if (!ReadFile(Handle(file), into + done, request, &got, nullptr) || got == 0) {
      return false;  // an error, or the file ends early
    }
    done += got;
  }
  // The file must end where its size said; the sharing mode keeps writers
  // out, so this only catches a file system that reports sizes wrongly.
  char extra;
  DWORD got = 0;
  return ReadFile(Handle(file), &extra, 1, &got, nullptr) && got == 0;
}

std::string ReplaceableTarget(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing there yet. Any other error is a place we cannot write to.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? target : std::string();
  }
  // The rename would put a plain file in place of a symbolic link or a
  // junction; such an output is left as it is.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                     FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::string();
  }
  // The two opens that rewriting the file in place would make, without
  // emptying it: read and write, then write alone for a file that may be
  // written but not read; both with others allowed only to read, so that
  // either fails while another program holds the file open for writing.
  for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{GENERIC_WRITE}}) {
    const File probe = Wrap(CreateFileA(target.c_str(), access, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.IsOpen()) {
      return GetFileType(Handle(probe)) == FILE_TYPE_DISK ? target : std::string();
    }
  }
  return std::string();
}

NewFile CreateFileBeside(const std::string& target) {
  // The new file takes over the attributes (hidden, system) and the creation
  // time of the file it replaces; a rename keeps both of the new file's.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  WIN32_FILE_ATTRIBUTE_DATA existing;
  const bool replaces =
      GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &existing) != 0;
  const DWORD attributes =
      replaces && (existing.dwFileAttributes & kKept) != 0 ? existing.dwFileAttributes & kKept
                                                          : FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 64; ++attempt) {
    NewFile made{File(), TempPathBeside(target, GetCurrentProcessId())};
    made.file = Wrap(CreateFileA(made.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, attributes, nullptr));
    if (made.file.IsOpen()) {
      // Best effort: the content is what matters.
      if (replaces) SetFileTime(Handle(made.file), &existing.ftCreationTime, nullptr, nullptr);
      return made;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return NewFile();
}

bool WriteAll(const File& file, const char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(
        WritableNow(std::min<std::size_t>(count - done, kLargestRequest)));
    if (request == 0) {
      SetLastError(ERROR_DISK_FULL);  // an injected full disk
      return false;
    }
    DWORD put = 0;
    if (!WriteFile(Handle(file), bytes + done, request, &put, nullptr) || put == 0) {
      return false;  // a full disk, an I/O error
    }
    CountWritten(put);
    done += put;
  }
  return true;
}

bool FlushAndClose(File& file) {
  const bool flushed = FlushFileBuffers(Handle(file)) != 0;
  const bool closed = file.Close();
  return flushed && closed;
}

bool MoveOver(const std::string& from, const std::string& to) {
  // A rename that replaces the target is one step. ReplaceFileA is not: it
  // moves the old file away before the new one is moved in (so does Wine),
  // and a process ended in between leaves no file at that name.
  if (MoveFileExA(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // A rename may not replace a file that another program holds open, even
  // one that shares deletion; ReplaceFileA can, and others may read the
  // output while it is written.
  if (GetFileAttributesA(to.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  if (ReplaceFileA(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    return true;
  }
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
    // The old file is gone already and the result still sits at `from`.
    // Finish the move; should that fail too, `from` holds the only copy of
    // the content and must stay.
    MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return true;
  }
  return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // No access asked: this works on any file, whoever holds it open.
    const File file = Wrap(CreateFileA(
        paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsOpen() || !GetFileInformationByHandle(Handle(file), &info[i])) {
      return false;
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace pagewash::file_io
