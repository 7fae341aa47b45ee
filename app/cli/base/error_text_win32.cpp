/*
 * Puts numbers from two separate error spaces into words: Win32 errors go through FormatMessageW
 * and become UTF-8, while errno values go through the standard generic category.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "app/cli/base/error_text.h"
#include "core/text/utf16.h"

namespace pagewash::cli {

std::string ErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A number the system has no message for still gives words, such as "error 12345".
  std::wstring wide = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER had the system allocate the text, so it is freed here, once
  // wide holds a copy.
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return Utf8FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string CLibraryErrorText(int errno_value) {
  std::string text = std::generic_category().message(errno_value);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace pagewash::cli
