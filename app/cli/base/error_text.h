#pragma once

// The system's words for one of its error codes, one realisation per
// platform, written to stand mid-sentence ("too many open files"): errno on
// POSIX, a Win32 error on Windows.

#include <string>

namespace pagewash::cli {

std::string ErrorText(int error);

// The words for an errno value that the C library set (fopen, fread): on
// Windows too it is an errno value, not a Win32 error, and ErrorText would
// read it as the Win32 error of the same number ("the data is invalid" for
// EACCES).
std::string CLibraryErrorText(int errno_value);

}  // namespace pagewash::cli
