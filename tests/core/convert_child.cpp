// Converts one file and exits with the number of the reason it was skipped
// (0: converted). The kill test ends it at random moments of a conversion;
// other tests run it as another user.
//
//   convert_child [--as UID:GID] [--copy] [--dry-run] [--pause-named DIR] PATH
//
// Overwrite unless --copy. With --as it exits with 101 unless it runs as
// that user and group, so that a test can never pass for a switch of user
// that did not happen. With --pause-named, once its new file stands under
// its short name, it writes its process id as this process sees it to
// DIR/named and waits there until DIR/go exists (at most a minute), so
// that a test can sweep the folder meanwhile.

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/files/testing_hooks.h"

namespace {

std::string pause_folder;

#if !defined(_WIN32)
void PauseWhenNamed(pagewash::file_io::seam::Moment moment, const std::string&) {
  if (moment != pagewash::file_io::seam::Moment::kNewFileNamed) return;
  const std::string named = pause_folder + "/named";
  if (std::FILE* file = std::fopen((named + ".new").c_str(), "w")) {
    std::fprintf(file, "%ld\n", static_cast<long>(::getpid()));
    std::fclose(file);
    std::rename((named + ".new").c_str(), named.c_str());
  }
  const std::string go = pause_folder + "/go";
  for (int waited_ms = 0; waited_ms < 60000 && ::access(go.c_str(), F_OK) != 0; ++waited_ms) {
    ::usleep(1000);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  pagewash::ConversionOptions options{true, false, false};
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--copy") == 0) {
      options.overwrite = false;
    } else if (std::strcmp(argv[at], "--dry-run") == 0) {
      options.dry_run = true;
#if !defined(_WIN32)
    } else if (std::strcmp(argv[at], "--pause-named") == 0 && at + 1 < argc - 1) {
      pause_folder = argv[++at];
      pagewash::file_io::SetHookForTesting(PauseWhenNamed);
    } else if (std::strcmp(argv[at], "--as") == 0 && at + 1 < argc - 1) {
      unsigned user = 0, group = 0;
      if (std::sscanf(argv[++at], "%u:%u", &user, &group) != 2) return 100;
      if (::geteuid() != user || ::getegid() != group) return 101;
#endif
    } else {
      return 100;
    }
  }
  if (at != argc - 1) return 100;
  const int reason = static_cast<int>(pagewash::ConvertFileWithOutcome(argv[at], options).skipped);
#if !defined(_WIN32)
  // Started without /proc (a test takes it away), it ends at once: a
  // sanitizer's leak check at exit lists the threads there and would fail
  // the helper, which has nothing left to flush.
  if (::access("/proc/self/task", F_OK) != 0) ::_exit(reason);
#endif
  return reason;
}
