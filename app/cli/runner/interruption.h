#pragma once

// Ctrl-C and its kin. The program does not die at once: it starts no
// further file, lets those under way finish (a file cut off between naming
// and renaming would leave its short name beside the target), prints its
// summary, and only then dies by the signal, so that its caller (a shell
// loop, make, xargs) sees that it was interrupted and stops too.

namespace pagewash::cli {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, and SIGPIPE: a closed output pipe
// (pagewash-cli -v | head) ends the run the same way, never between a
// write and a rename.
void CatchInterruptions();

// The first signal caught, 0 while there is none.
int InterruptingSignal();

// True for the signal of a write to a closed pipe.
bool IsClosedOutput(int signal);

// Ends the process by `signal` with its default action, as if it had never
// been caught. Does not return.
[[noreturn]] void DieBy(int signal);

}  // namespace pagewash::cli
