#pragma once

// The whole of pagewash-cli after its arguments are in hand.

#include <string>
#include <vector>

namespace pagewash::cli {

// `args` without the program name; returns the exit status: 0 when every
// file was converted or unchanged, 1 when any was skipped, 2 for a usage
// error.
int RunCli(const std::vector<std::string>& args);

}  // namespace pagewash::cli
