// pagewash-cli: the conversion of the Pagewash window, for scripts, folders
// and many cores.
#include <string>
#include <vector>

#include "app/cli/run_cli.h"

#ifdef _WIN32
#include <windows.h>

#include "app/cli/standard_streams.h"
#include "app/cli/wide_text.h"

// The arguments as the system holds them, in UTF-16, so that every name
// arrives whole whatever the code page; the core takes them as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    bool ok = false;
    args.push_back(pagewash::cli::Utf8FromWide(argv[i], &ok));
    if (!ok) {
      pagewash::cli::WriteText(pagewash::cli::Stream::kErr,
                               "pagewash-cli: argument " + std::to_string(i) +
                                   " is not a name that can be written in UTF-8\n");
      return 2;
    }
  }
  return pagewash::cli::RunCli(args);
}
#else
int main(int argc, char** argv) {
  // Names are bytes here, handed on exactly as given.
  return pagewash::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
