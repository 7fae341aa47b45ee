/*
 * Converts one file in the calling process, with both remaining options off, and returns its skip
 * reason.
 */
#include "tests/support/page_conversion.h"

#include "core/convert.h"

namespace pagewash::test_support {

SkipReason Convert(const std::string& path, bool overwrite) {
  return ConvertFileWithOutcome(path, ConversionOptions{overwrite, false, false}).skipped;
}

}  // namespace pagewash::test_support
