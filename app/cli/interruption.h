#pragma once

// Ctrl-C and its kin. A conversion that is cut off mid-way leaves its
// temporary file beside the target, so the program does not die at once:
// it starts no further file, lets those under way finish, and then ends.

namespace pagewash::cli {

// Also keeps a closed output pipe (pagewash-cli -v | head) from killing the
// program between a write and a rename; the lost text is simply lost.
void CatchInterruptions();

bool Interrupted();

}  // namespace pagewash::cli
