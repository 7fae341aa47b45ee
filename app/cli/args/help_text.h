#pragma once

// What pagewash-cli prints for --help, and the two lines that follow every
// usage error.

namespace pagewash::cli {

extern const char kHelpText[];
extern const char kShortUsage[];

}  // namespace pagewash::cli
