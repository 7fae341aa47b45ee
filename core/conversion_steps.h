#pragma once

// The first half of a conversion, internal to the core: the file read,
// stripped and its result written to a new file that is not yet in place.
// ConversionBatch puts it in place, alone or together with others.

#include "core/conversion_options.h"
#include "core/files/file_io.h"
#include "core/prepared_conversion.h"

namespace pagewash::detail {

// Where the result of converting `input` goes: the entry itself with
// `overwrite`, else "~" + its name in the same open folder.
file_io::EntryAt OutputEntryFor(const file_io::EntryAt& input, bool overwrite);

// Reads `input` whole, strips it and, unless the outcome is a skip, a dry
// run (which makes every check short of creating a file) or an unchanged
// file kept as it is, writes the result to a new file waiting to replace
// OutputEntryFor(input).
void PrepareConversion(const file_io::EntryAt& input, ConversionOptions options,
                       PreparedConversion& prepared);

}  // namespace pagewash::detail
