#pragma once

// Opening and renaming relative to an open folder on Windows: the name is
// looked up in the folder the handle holds, whatever has since been put at
// that folder's path, which is what lets a walk stay inside its tree.

#include <windows.h>

#include <string>

namespace pagewash::file_io {

// NtCreateFile of the single name `name` inside the open `folder`, with the
// access, sharing, disposition (FILE_OPEN, FILE_CREATE) and create options
// given; synchronous I/O is always asked for, and a new file gets
// `attributes`. INVALID_HANDLE_VALUE with `error` set to the Win32 code of
// the failure when it fails.
HANDLE OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, DWORD& error,
                    ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Renames the open `file` to `name` inside the open `folder`, replacing a
// file there in one step. Win32's FileRenameInfo would turn a relative name
// into a full path of the current folder first (Wine's does), so the native
// call is made. False with `error` set when it fails.
bool RenameRelative(HANDLE file, HANDLE folder, const std::wstring& name, DWORD& error);

}  // namespace pagewash::file_io
