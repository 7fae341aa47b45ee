// Converts one file and exits with the number of the reason it was skipped
// (0: converted). The kill test ends it at random moments of a conversion;
// other tests run it as another user.
//
//   convert_child [--copy] [--dry-run] PATH    (overwrite unless --copy)

#include <cstring>

#include "core/convert.h"

int main(int argc, char** argv) {
  pagewash::ConversionOptions options{true, false, false};
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--copy") == 0) {
      options.overwrite = false;
    } else if (std::strcmp(argv[at], "--dry-run") == 0) {
      options.dry_run = true;
    } else {
      return 100;
    }
  }
  if (at != argc - 1) return 100;
  return static_cast<int>(pagewash::ConvertFileWithOutcome(argv[at], options).skipped);
}
