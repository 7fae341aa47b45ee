// Converts the files given as one drop on the window would, with
// "Overwrite files" checked. The leftover kill test and the kill-loop
// script end it at random moments.
//
//   drop_child [--named] [--flush-on-threads] PATH...
//
// --named: as on a file system without unnamed files, each new file has its
// short name from the start, so that a kill leaves one behind.
// --flush-on-threads: flushes as where io_uring is refused, each on its own
// fsync call, which a preloaded shim can make fail.

#include <cstring>
#include <string>
#include <vector>

#include "core/files/testing_hooks.h"
#include "core/files/linux/flush_linux.h"
#include "ui/drop_intake.h"

namespace {
bool Checked() { return true; }
}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--named") == 0) {
      pagewash::file_io::SetNoUnnamedFilesForTesting(true);
    } else if (std::strcmp(argv[first], "--flush-on-threads") == 0) {
      pagewash::file_io::SetBestFlushWayForTesting(pagewash::file_io::FlushWay::kThreadPool);
    } else {
      return 100;
    }
  }
  std::vector<std::string> paths(argv + first, argv + argc);
  pagewash::ProcessDroppedFiles(pagewash::JoinDroppedPaths(paths), Checked);
  return 0;
}
