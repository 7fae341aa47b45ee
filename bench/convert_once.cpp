// convert_once <path>: one ConvertFile call to a "~" file, for measuring the
// conversion's peak memory from the parent process.
#include "core/convert.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pagewash::ConvertFile(argv[1], false);
  return 0;
}
