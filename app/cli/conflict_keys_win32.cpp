#include <windows.h>

#include "app/cli/conflict_keys.h"
#include "app/cli/wide_text.h"

namespace pagewash::cli {
namespace {

struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

void AddKeys(const std::string& path, ConversionKeys& out, bool is_input) {
  const std::wstring wide = WideFromUtf8(path);
  // No access asked and every sharing mode granted: this open disturbs no
  // other program and no other job. Links are followed, as writing would.
  const Handle file{CreateFileW(wide.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  BY_HANDLE_FILE_INFORMATION info;
  if (file.handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.handle, &info)) {
    out.keys.push_back("i" + std::to_string(info.dwVolumeSerialNumber) + ":" +
                       std::to_string(info.nFileIndexHigh) + ":" +
                       std::to_string(info.nFileIndexLow));
    if (is_input && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      out.input_size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
  }
  // The full path in upper case: names differ in case only for the eye on
  // Windows, and a relative path and an absolute one meet here.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed > 0 ? needed : 1, L'\0');
  const DWORD got = needed > 0 ? GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr) : 0;
  if (got > 0 && got < needed) {
    full.resize(got);
  } else {
    full = wide;
  }
  if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  out.keys.push_back("n" + Utf8FromWide(full));
}

}  // namespace

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities&) {
  ConversionKeys keys;
  AddKeys(input, keys, true);
  if (output != input) AddKeys(output, keys, false);
  return keys;
}

}  // namespace pagewash::cli
