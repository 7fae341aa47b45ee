#pragma once

// The read lease on a file about to be read or replaced: refused while any
// program holds the file open for writing and broken by one that opens it so
// later, it tells of a writer that no size or time would show yet.

#include "core/files/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// Takes a read lease on `file`, which the kernel refuses while any process
// holds the file open for writing (kHeldOpen). Held, a program that opens
// the file for writing from then on waits until it is let go, and breaking
// it shows in F_GETLEASE. Only the file's owner (or a process with
// CAP_LEASE) may take one; where it cannot be asked, `held` stays false.
SkipReason TakeLease(const File& file, bool& held);

// True when a program opened the file of `lease` for writing since the
// lease was taken: it waits in its open, to write to that file.
bool LeaseBroken(const File& lease);

}  // namespace pagewash::file_io
