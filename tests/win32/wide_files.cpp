/*
 * Creates scratch folders and writes, reads, lists and deletes what is in them through the Win32
 * wide calls. Each file call adds the prefix to a plain full path just before use, which turns off
 * Windows' path clean-up, so a trailing dot or space survives. A WideFolder supplies the base path
 * for the other helpers, and its destructor removes the whole tree.
 */
#include "tests/win32/wide_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "core/text/utf16.h"

namespace pagewash::testing {

// Input that cannot be converted records a test failure and gives an empty string, so the test
// runs on.
std::wstring Wide(const std::string& utf8) {
  const std::optional<std::u16string> units = Utf16FromUtf8(utf8);
  EXPECT_TRUE(units.has_value()) << utf8;
  return units ? std::wstring(units->begin(), units->end()) : std::wstring();
}

std::string Narrow(const std::wstring& wide) {
  return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

// Wine's ntdll exports this function; Windows' own does not.
bool RunsUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

namespace {

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // In a do-while, continue still evaluates the condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW((L"\\\\?\\" + full).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((L"\\\\?\\" + full).c_str());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder is removed, as an open search can keep it in use.
    FindClose(search);
  }
  RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
}

}  // namespace

WideFolder::WideFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, length);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  std::random_device entropy;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::wstring candidate = base + L"\\pw-" + std::to_wstring(entropy());
    // Creation fails for a name already taken, so only a folder made here is adopted, and later
    // deleted.
    if (CreateDirectoryW((L"\\\\?\\" + candidate).c_str(), nullptr)) path_ = candidate;
  }
  EXPECT_FALSE(path_.empty());
}

WideFolder::~WideFolder() { RemoveTree(path_); }

void Put(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // On failure this leaves Put only; the calling test goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path) << " error " << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  CloseHandle(file);
}

std::optional<std::string> Get(const std::wstring& path) {
  // Sharing everything lets a file be read while another handle has it open for writing.
  const HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// A folder that cannot be searched gives an empty set, just like an empty one.
std::set<std::wstring> NamesIn(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") {
      names.insert(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace pagewash::testing
