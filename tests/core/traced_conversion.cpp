// Converts the paths given, one conversion each or all as one batch, so
// that a test can trace the system calls of exactly that.
//
//   traced_conversion one|batch copy|overwrite PATH...
//
// Exits with 0 when every file was converted, 1 when any was skipped, 100
// for a usage error.

#include <cstring>

#include "core/conversion_batch.h"
#include "core/convert.h"

int main(int argc, char** argv) {
  if (argc < 4) return 100;
  const bool batched = std::strcmp(argv[1], "batch") == 0;
  const bool overwrite = std::strcmp(argv[2], "overwrite") == 0;
  if ((!batched && std::strcmp(argv[1], "one") != 0) ||
      (!overwrite && std::strcmp(argv[2], "copy") != 0)) {
    return 100;
  }
  const pagewash::ConversionOptions options{overwrite, false};
  bool all_converted = true;
  if (batched) {
    pagewash::ConversionBatch batch;
    for (int i = 3; i < argc; ++i) batch.Convert(argv[i], options);
    batch.Finish();
    for (const pagewash::ConversionOutcome& outcome : batch.outcomes()) {
      all_converted = all_converted && outcome.skipped == pagewash::SkipReason::kNone;
    }
  } else {
    for (int i = 3; i < argc; ++i) {
      all_converted = all_converted && pagewash::ConvertFileWithOutcome(argv[i], options).skipped ==
                                           pagewash::SkipReason::kNone;
    }
  }
  return all_converted ? 0 : 1;
}
