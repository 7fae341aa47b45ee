/*
 * Runs one path through its own ConversionBatch, returning the outcome or dropping it.
 */
#include "core/convert.h"

#include "core/conversion_batch.h"

namespace pagewash {

void ConvertFile(const std::string& path, bool overwrite) {
  ConvertFileWithOutcome(path, ConversionOptions{overwrite, false, false});
}

ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options) {
  ConversionBatch batch(1);
  batch.Convert(path, options);
  batch.Finish();
  // Convert records one outcome even for a skipped file, so front() exists.
  return batch.outcomes().front();
}

}  // namespace pagewash
