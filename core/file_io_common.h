#pragma once

// What both realisations of the file layer share; internal to them.

#include <cstddef>

namespace pagewash::file_io {

// How many of the `request` bytes the next write may put. Less than asked,
// down to 0 (fail as a full disk would), only while a failure injected by
// SetWriteFailureForTesting is due.
std::size_t WritableNow(std::size_t request);

// Counts bytes that a write put against an injected failure.
void CountWritten(std::size_t put);

}  // namespace pagewash::file_io
