/*
 * Converts between UTF-16 and UTF-8 by calling the Windows converter twice, first to measure and
 * then to fill a string of exactly that size. The two directions treat bad input differently:
 * Utf8FromWide returns nothing, WideFromUtf8 a readable approximation, and both clear `ok`.
 */
#include <windows.h>

#include "app/cli/wide_text.h"

namespace pagewash::cli {

std::string Utf8FromWide(const std::wstring& wide, bool* ok) {
  if (ok) *ok = true;
  // The converter fails on a length of 0, so without this empty text would be reported as invalid.
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // The length is passed explicitly, so no terminator is counted: a single U+00E9 gives 2.
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    if (ok) *ok = false;
    return std::string();
  }
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), needed,
                      nullptr, nullptr);
  return utf8;
}

std::wstring WideFromUtf8(const std::string& utf8, bool* ok) {
  if (ok) *ok = true;
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  // The strict pass decides `ok`; the second, lenient one only supplies text to show, so a caller
  // that needs the exact name must look at `ok`, not at whether the result is empty.
  if (needed <= 0) {
    if (ok) *ok = false;
    // Shown with replacement characters rather than not at all.
    const int lenient = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(lenient > 0 ? lenient : 0), L'\0');
    if (lenient > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), lenient);
    return wide;
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed);
  return wide;
}

}  // namespace pagewash::cli
