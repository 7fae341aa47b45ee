// Holds a file open the way another program would, for the end-to-end
// tests: hold_file PATH SHARE, SHARE being any of "r", "w", "d" (the sharing
// allowed to others). Opens PATH for reading, prints "held" and keeps it
// open until its input ends; exits 1 when it cannot open the file.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 3) return 2;
  DWORD share = 0;
  if (std::wcschr(args[2], L'r') != nullptr) share |= FILE_SHARE_READ;
  if (std::wcschr(args[2], L'w') != nullptr) share |= FILE_SHARE_WRITE;
  if (std::wcschr(args[2], L'd') != nullptr) share |= FILE_SHARE_DELETE;
  const HANDLE file = CreateFileW(args[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot open: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
