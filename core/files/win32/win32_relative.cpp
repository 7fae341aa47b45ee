/*
 * Calls the native NT file functions so that a name is looked up from an open folder handle
 * instead of a path. Both functions pass the folder as RootDirectory, turn a negative NTSTATUS
 * into a Win32 code in `error`, and leave `error` untouched on success. Opening describes the name
 * by a UNICODE_STRING that borrows its characters; renaming copies them into a record.
 */
#include "core/files/win32/win32_relative.h"

#include <winternl.h>

#include <cstring>
#include <vector>

namespace pagewash::file_io {
namespace {

// The record NtSetInformationFile's FileRenameInformation (class 10) takes.
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  // In bytes, not characters, and without a terminating NUL.
  ULONG FileNameLength;
  WCHAR FileName[1];
};
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

// A name longer than a UNICODE_STRING can hold names nothing.
bool Counted(const std::wstring& name, UNICODE_STRING& counted) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // The length field is a 16-bit byte count: 32767 characters make 0xfffe and pass, while 32768
  // would make 65536 and wrap to 0.
  if (bytes == 0 || bytes > 0xfffe) return false;
  counted.Buffer = const_cast<PWSTR>(name.c_str());
  counted.Length = static_cast<USHORT>(bytes);
  counted.MaximumLength = static_cast<USHORT>(bytes);
  return true;
}

}  // namespace

HANDLE OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, DWORD& error, ULONG attributes) {
  UNICODE_STRING counted;
  if (!Counted(name, counted)) {
    error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  // Case-sensitive where the file system is: the listing gave the exact name.
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &counted, 0, folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT is refused without SYNCHRONIZE access, so both are added whatever
  // the caller asks for.
  const NTSTATUS result =
      NtCreateFile(&opened, access | SYNCHRONIZE, &object, &status, nullptr,
                   attributes, share, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    error = RtlNtStatusToDosError(result);
    return INVALID_HANDLE_VALUE;
  }
  return opened;
}

bool RenameRelative(HANDLE file, HANDLE folder, const std::wstring& name, DWORD& error) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // The struct's size already includes FileName[1] and padding, so the name fits: on 64-bit, 5
  // characters give 24 + 10 bytes and end at byte 30.
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + bytes);
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(rename->FileName, name.data(), bytes);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result = NtSetInformationFile(file, &status, rename,
                                               static_cast<ULONG>(buffer.size()),
                                               kFileRenameInformation);
  if (result < 0) {
    error = RtlNtStatusToDosError(result);
    return false;
  }
  return true;
}

}  // namespace pagewash::file_io
