#pragma once

// pagewash-cli's filter: "pagewash-cli -" or "pagewash-cli --stdout FILE"
// writes the content of standard input (or FILE) with its script blocks
// removed to standard output, byte for byte, as it arrives.

#include <string>

#include "core/strip/block_selection.h"

namespace pagewash::cli {

// `input` is a path or "-" for standard input. Memory stays within about
// 16 MB: an open block beyond 4 MiB goes on in a temporary file
// (block_spill.h) until it closes or the input ends. Returns the exit
// status: 0 when all of it went through; 1 when the input could not be
// opened or read, or a long open block could not be set aside (what went
// out before stands); 2 when standard output stopped taking the result.
// Each failure prints one line to standard error.
int RunFilter(const std::string& input);

// The filter that removes only the blocks `selection` chooses. It reads the
// whole content into memory first (a block is judged on all of its bytes),
// so it takes inputs below 2 GiB; the same exit statuses otherwise.
int RunSelectedFilter(const std::string& input, const BlockSelection& selection);

}  // namespace pagewash::cli
