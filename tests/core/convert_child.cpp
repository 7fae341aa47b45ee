// Converts one file and exits with the number of the reason it was skipped
// (0: converted). The kill test ends it at random moments of a conversion;
// other tests run it as another user.
//
//   convert_child [--copy] PATH    (overwrite unless --copy)

#include <cstring>

#include "core/convert.h"

int main(int argc, char** argv) {
  const bool copy = argc == 3 && std::strcmp(argv[1], "--copy") == 0;
  if (argc != 2 && !copy) return 100;
  const pagewash::ConversionOutcome outcome = pagewash::ConvertFileWithOutcome(
      argv[argc - 1], pagewash::ConversionOptions{!copy, false});
  return static_cast<int>(outcome.skipped);
}
