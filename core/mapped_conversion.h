#pragma once

// The first half of a conversion for an input that MapInput mapped: its
// kept ranges are found in the mapping and written straight from there to
// the new file, with no copy of the content in between.

#include <cstddef>
#include <string>

#include "core/conversion_options.h"
#include "core/files/file_io.h"
#include "core/files/mapped_input.h"
#include "core/prepared_conversion.h"

namespace pagewash::detail {

// Below this size, content with more cuts than one list of ranges holds,
// each few dozen bytes or closer, is read into memory and stripped there
// instead, which is faster and costs little memory at this size; all other
// content has its ranges written out each time the list fills.
constexpr std::size_t kDenseInMemoryBelow = std::size_t{64} << 20;

// PrepareConversion from the mapping on. Whatever the way,
// when the file changed between its mapping and the end of the write
// (shrank under the scan, or shows another size or time afterwards), it is
// skipped as kChangedMeanwhile and nothing waits to be placed.
void PrepareFromMapping(MappedInput& mapped, const file_io::EntryAt& output,
                        ConversionOptions options, PreparedConversion& prepared);

}  // namespace pagewash::detail
