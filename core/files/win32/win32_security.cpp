#include "core/files/win32/win32_security.h"

#include <aclapi.h>

namespace pagewash::file_io {
namespace {

// True when every entry of `dacl` came from the folder's inheritable ones.
bool AllInherited(PACL dacl) {
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    if ((static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) return false;
  }
  return true;
}

}  // namespace

std::string SecurityOf(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::string();
  }
  // GetSecurityInfo hands back one self-relative block, freed with LocalFree.
  const DWORD length = GetSecurityDescriptorLength(descriptor);
  std::string bytes(static_cast<const char*>(descriptor), length);
  LocalFree(descriptor);
  return bytes;
}

CarriedDacl DaclToCarry(const std::string& descriptor) {
  CarriedDacl carried;
  if (descriptor.empty()) return carried;
  auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(descriptor.data()));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present ||
      !GetSecurityDescriptorControl(sd, &control, &revision)) {
    return carried;
  }
  const bool is_protected = (control & SE_DACL_PROTECTED) != 0;
  if (!is_protected && dacl != nullptr && dacl->AceCount > 0 && AllInherited(dacl)) {
    return carried;
  }
  carried.carried = true;
  carried.dacl = dacl;
  carried.what = DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return carried;
}

// The list is stored as the input has it, its inherited entries marked so,
// by the system's own call. SetSecurityInfo would instead look the parent
// folder up by its path to add the inherited entries anew: a folder swapped
// in at that path meanwhile would lend its entries (and Wine 8's
// SetSecurityInfo crashes when that lookup fails).
bool GiveDacl(HANDLE file, const std::string& descriptor) {
  const CarriedDacl carried = DaclToCarry(descriptor);
  if (!carried.carried) return true;
  return SetKernelObjectSecurity(
             file, carried.what,
             reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(descriptor.data()))) != 0;
}

}  // namespace pagewash::file_io
