// pagewash-cli: the conversion of the Pagewash window, for scripts, folders
// and many cores.
#include <string>
#include <vector>

#include "app/cli/run_cli.h"

#ifdef _WIN32
#include <windows.h>

#include "core/text/utf16.h"

// The arguments as the system holds them, in UTF-16, so that every name
// arrives whole whatever the code page; the core takes them in its 8-bit
// form, which keeps an unpaired surrogate (a legal name on NTFS) too.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(pagewash::Utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return pagewash::cli::RunCli(args);
}
#else
int main(int argc, char** argv) {
  // Names are bytes here, handed on exactly as given.
  return pagewash::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
