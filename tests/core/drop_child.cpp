// Converts the files given as one drop on the window would, with
// "Overwrite files" checked. The leftover kill test and the kill-loop
// script end it at random moments.
//
//   drop_child [--named] PATH...
//
// --named: as on a file system without unnamed files, each new file has its
// short name from the start, so that a kill leaves one behind.

#include <cstring>
#include <string>
#include <vector>

#include "core/file_io_posix.h"
#include "ui/drop_intake.h"

namespace {
bool Checked() { return true; }
}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--named") == 0) {
    pagewash::file_io::SetNoUnnamedFilesForTesting(true);
    first = 2;
  }
  std::vector<std::string> paths(argv + first, argv + argc);
  pagewash::ProcessDroppedFiles(pagewash::JoinDroppedPaths(paths), Checked);
  return 0;
}
