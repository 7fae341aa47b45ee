/*
 * Reads a file's access list into a byte string and applies such a string to another open file.
 * SecurityOf makes the string; GiveDacl has DaclToCarry pick out the list and its flags before
 * setting them, and an empty string means nothing to do.
 */
#include "core/win32_security.h"

#include <aclapi.h>

namespace pagewash::file_io {

std::string SecurityOf(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::string();
  }
  // GetSecurityInfo hands back one self-relative block, freed with LocalFree.
  const DWORD length = GetSecurityDescriptorLength(descriptor);
  // The length is passed because the descriptor is binary and may hold zero bytes; the copy must
  // be made before the block is freed.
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
  // A null DACL still counts as present, so only a missing one or a failed call returns here.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present ||
      !GetSecurityDescriptorControl(sd, &control, &revision)) {
    return carried;
  }
  carried.carried = true;
  // Points into the caller's string, which must outlive the result and stay unchanged.
  carried.dacl = dacl;
  carried.what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                  ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return carried;
}

bool GiveDacl(HANDLE file, const std::string& descriptor) {
  const CarriedDacl carried = DaclToCarry(descriptor);
  if (!carried.carried) return true;
  return SetSecurityInfo(file, SE_FILE_OBJECT, carried.what, nullptr, nullptr, carried.dacl,
                         nullptr) == ERROR_SUCCESS;
}

}  // namespace pagewash::file_io
