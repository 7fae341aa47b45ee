#pragma once

// What the first half of a conversion hands to whoever puts its result in
// place, whether it read the input into memory or scanned it where it lies.

#include "core/files/file_io.h"
#include "core/outcome.h"

namespace pagewash::detail {

struct PreparedConversion {
  ConversionOutcome outcome;
  file_io::FileFacts input;           // what was read
  file_io::Replacement replacement;   // empty unless the result waits to be placed
};

}  // namespace pagewash::detail
