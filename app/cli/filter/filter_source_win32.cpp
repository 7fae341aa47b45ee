/*
 * Gives the filter its bytes through Win32 calls: a source whose file was never opened stands for
 * standard input, and each read picks its route by that.
 */
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "app/cli/filter/filter_source.h"
#include "app/cli/base/standard_streams.h"
#include "core/files/win32/win32_path.h"

namespace pagewash::cli {
namespace {

std::string ErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

bool OpenFilterSource(const std::string& path, FilterSource& source, std::string& reason) {
  if (path == "-") return true;
  const std::optional<std::wstring> wide = file_io::ExtendedPath(path);
  if (!wide) {
    // No system call has failed at this point, so GetLastError would hold nothing useful and the
    // error code is supplied by hand.
    reason = ErrorText(ERROR_INVALID_NAME);
    return false;
  }
  // Others may go on reading, writing and renaming it: the filter only reads.
  const HANDLE handle =
      CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = ErrorText(GetLastError());
    return false;
  }
  source.file = file_io::File(reinterpret_cast<std::intptr_t>(handle));
  return true;
}

long ReadFilterSource(FilterSource& source, char* into, std::size_t size, std::string& reason) {
  if (!source.file.IsOpen()) {
    const long got = ReadStandardInput(into, size);
    if (got < 0) reason = ErrorText(GetLastError());
    return got;
  }
  DWORD got = 0;
  // Capped at 1 MiB so that the size fits a DWORD and the count fits the 32-bit long of Windows:
  // asked for 3 MiB, one call reads 1 MiB at most.
  const DWORD request = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20));
  if (!ReadFile(reinterpret_cast<HANDLE>(source.file.native()), into, request, &got, nullptr)) {
    reason = ErrorText(GetLastError());
    return -1;
  }
  return static_cast<long>(got);
}

}  // namespace pagewash::cli
