// Converts one file in overwrite mode; the kill test ends it at random
// moments of that conversion.

#include "core/convert.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pagewash::ConvertFile(argv[1], true);
  return 0;
}
