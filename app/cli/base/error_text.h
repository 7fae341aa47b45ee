#pragma once

// The system's words for one of its error codes, one realisation per
// platform, written to stand mid-sentence ("too many open files"): errno on
// POSIX, a Win32 error on Windows.

#include <string>

namespace pagewash::cli {

std::string ErrorText(int error);

}  // namespace pagewash::cli
