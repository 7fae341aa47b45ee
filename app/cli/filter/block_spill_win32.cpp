/*
 * Keeps the spilled bytes in a temporary file that Windows deletes when its handle closes.
 * OpenBlockSpill has to succeed before the other two functions are used. Both of those pass an
 * explicit offset with each call, so reads do not disturb where the next bytes are added; that
 * place is given by spill.size alone.
 */
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "app/cli/filter/block_spill.h"
#include "core/text/utf16.h"

namespace pagewash::cli {
namespace {

std::string ErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

std::string Utf8Of(const wchar_t* wide) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide)));
}

// Splits a 64-bit offset into the two halves the API wants: 5 GiB, 0x140000000, becomes Offset
// 0x40000000 and OffsetHigh 1. The handle is not opened for overlapped use, so calls given this
// still finish before they return.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool OpenBlockSpill(BlockSpill& spill, std::string& reason) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0) {
    reason = ErrorText(GetLastError());
    return false;
  }
  // The folder comes from TMP or TEMP: say which one, so that a wrong
  // setting can be told from a full disk.
  if (GetTempFileNameW(folder, L"pwb", 0, name) == 0) {
    reason = Utf8Of(folder) + ": " + ErrorText(GetLastError());
    return false;
  }
  // GetTempFileNameW made the file; it goes when the handle closes, also
  // when the process dies.
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved first, because DeleteFileW may replace the last error.
    const DWORD error = GetLastError();
    // Without a handle there is no delete on close, so the file that GetTempFileNameW made has to
    // be removed by name.
    DeleteFileW(name);
    reason = Utf8Of(name) + ": " + ErrorText(error);
    return false;
  }
  // The File now holds the handle, and the temporary file lasts as long as that handle stays open.
  spill.file = file_io::File(reinterpret_cast<std::intptr_t>(handle));
  spill.size = 0;
  return true;
}

bool AppendToSpill(BlockSpill& spill, std::string_view bytes, std::string& reason) {
  const HANDLE handle = reinterpret_cast<HANDLE>(spill.file.native());
  while (!bytes.empty()) {
    // Worked out anew on each pass, so a part written short is continued exactly where it stopped.
    OVERLAPPED at = At(spill.size);
    DWORD put = 0;
    const DWORD request =
        static_cast<DWORD>(bytes.size() < (1u << 20) ? bytes.size() : (1u << 20));
    if (!WriteFile(handle, bytes.data(), request, &put, &at)) {
      reason = ErrorText(GetLastError());
      return false;
    }
    if (put == 0) {
      reason = ErrorText(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(put);
    // Moves only past bytes that were written; after a failure, size still counts just what is
    // held.
    spill.size += put;
  }
  return true;
}

// Does not consult spill.size, so the caller keeps the range within the bytes held.
long ReadFromSpill(const BlockSpill& spill, std::int64_t offset, char* into, std::size_t size,
                   std::string& reason) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  // One call reads at most 1 MiB, so a caller asking for more has to go on from the count
  // returned.
  const DWORD request = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20));
  if (!ReadFile(reinterpret_cast<HANDLE>(spill.file.native()), into, request, &got, &at)) {
    const DWORD error = GetLastError();
    // With an explicit offset, a read starting at or past the end of the file fails with this
    // error; it is reported as 0 bytes, like a normal end.
    if (error == ERROR_HANDLE_EOF) return 0;
    reason = ErrorText(error);
    return -1;
  }
  return static_cast<long>(got);
}

}  // namespace pagewash::cli
