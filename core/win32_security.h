#pragma once

// The access list a new file takes over from the input on Windows, so that
// a rewrite keeps the file's own DACL and a "~" file gets the input's, never
// the folder's wider inherited one.

#include <windows.h>

#include <string>

namespace pagewash::file_io {

// The input's security descriptor (its DACL and the DACL's protected flag),
// in self-relative form, read through the open handle (READ_CONTROL).
// Empty where the file system keeps none (FAT, exFAT): then there is nothing
// to carry, and the new file is as open as any file there.
std::string SecurityOf(HANDLE file);

// What SetSecurityInfo is to be given for `descriptor` (as SecurityOf
// returned it): the DACL, a null one included, and whether it is protected
// from the folder's inheritable entries. An unprotected DACL is given
// unprotected, so that the system puts the folder's inherited entries back
// in place of those it lists as inherited: for a file in the same folder as
// the input, the input's own list again.
struct CarriedDacl {
  bool carried = false;  // false: no DACL to carry
  SECURITY_INFORMATION what = 0;
  PACL dacl = nullptr;   // inside the descriptor; null for a null DACL
};
CarriedDacl DaclToCarry(const std::string& descriptor);

// Gives the open `file` (WRITE_DAC) the DACL of `descriptor`. True when
// there is none to give or it was given.
bool GiveDacl(HANDLE file, const std::string& descriptor);

}  // namespace pagewash::file_io
