#include <windows.h>

#include <string>
#include <system_error>

#include "app/cli/base/standard_streams.h"
#include "core/text/utf16.h"

namespace pagewash::cli {
namespace {

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The text as the console takes it. Names arrive in the core's 8-bit form,
// which keeps unpaired surrogates; bytes that are no such form (never a
// name) are shown with replacement characters rather than not at all.
std::wstring ConsoleText(std::string_view text) {
  const std::u16string units = Utf16FromUtf8Replacing(text);
  return std::wstring(units.begin(), units.end());
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

bool WriteText(Stream stream, std::string_view text, std::string* reason) {
  const auto fail = [reason](DWORD error) {
    if (reason != nullptr) *reason = std::system_category().message(static_cast<int>(error));
    return false;
  };
  const HANDLE handle = HandleOf(stream);
  if (text.empty()) return true;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  if (IsConsole(handle)) {
    // The console shows UTF-16 whatever its code page; bytes written to it
    // would go through that code page and mangle every other name.
    const std::wstring wide = ConsoleText(text);
    const wchar_t* data = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD put = 0;
      const DWORD request = static_cast<DWORD>(left < 16384 ? left : 16384);
      if (!WriteConsoleW(handle, data, request, &put, nullptr)) return fail(GetLastError());
      if (put == 0) return fail(ERROR_WRITE_FAULT);
      data += put;
      left -= put;
    }
    return true;
  }
  // A file or a pipe gets the UTF-8 bytes.
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD request = static_cast<DWORD>(text.size() < (1u << 20) ? text.size() : (1u << 20));
    if (!WriteFile(handle, text.data(), request, &put, nullptr)) return fail(GetLastError());
    if (put == 0) return fail(ERROR_WRITE_FAULT);
    text.remove_prefix(put);
  }
  return true;
}

bool IsTerminal(Stream stream) { return IsConsole(HandleOf(stream)); }

long ReadStandardInput(char* into, std::size_t size) {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  const DWORD request = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20));
  if (!ReadFile(handle, into, request, &got, nullptr)) {
    // The writer's end of a pipe closed: that is the end of the list.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(got);
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

}  // namespace pagewash::cli
