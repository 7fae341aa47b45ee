// Converts every path given, with the overwrite flag set, as one batch.
// The batch kill test ends it at random moments.
//
//   batch_child PATH...

#include "core/conversion_batch.h"

int main(int argc, char** argv) {
  pagewash::ConversionBatch batch;
  for (int i = 1; i < argc; ++i) {
    batch.Convert(argv[i], pagewash::ConversionOptions{true, false});
  }
  batch.Finish();
  return 0;
}
