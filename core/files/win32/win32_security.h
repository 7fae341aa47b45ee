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

// What the new file is to be given of `descriptor` (as SecurityOf
// returned it): the DACL, a null or empty one included, and whether it is
// protected from the folder's inheritable entries. An unprotected DACL is
// given unprotected, so that the folder's inheritable entries stay what
// they are for the new file, beside the input's own. One made only of
// entries inherited from the folder is not carried at all: the new file,
// made in the same folder, inherits the same ones.
struct CarriedDacl {
  bool carried = false;  // false: no DACL to carry
  SECURITY_INFORMATION what = 0;
  PACL dacl = nullptr;   // inside the descriptor; null for a null DACL
};
CarriedDacl DaclToCarry(const std::string& descriptor);

// Gives the open `file` (WRITE_DAC) the DACL of `descriptor`, as it stands
// there. True when there is none to give or it was given.
bool GiveDacl(HANDLE file, const std::string& descriptor);

}  // namespace pagewash::file_io
