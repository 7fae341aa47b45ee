#pragma once

// What both realisations of the file layer share; internal to them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_io.h"

namespace pagewash::file_io {

// A short file name, "~pagewash-" + 8 hex digits + ".tmp", that differs
// between processes and calls. It is the same length whatever the output's
// name, so that it never makes a file unconvertible whose output name is
// legal; an exclusive create, not the name, keeps two conversions apart.
std::string TemporaryName(std::uint64_t process_id);

// How many of the `request` bytes the next write may put. Less than asked,
// down to 0 (fail as a full disk would), only while a failure injected by
// SetWriteFailureForTesting is due.
std::size_t WritableNow(std::size_t request);

// Counts bytes that a write put against an injected failure.
void CountWritten(std::size_t put);

// Runs the hook set by SetHookForTesting, if any.
void RunTestingHook(TestingMoment moment, const std::string& path);

}  // namespace pagewash::file_io
