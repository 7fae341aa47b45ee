#include "core/files/win32/win32_path.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/text/utf16.h"

namespace pagewash::file_io {
namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// `relative` made full as Win32 does: "X:" gives drive X's current folder,
// "\" the current drive's root.
std::wstring FullPathOf(const wchar_t* relative) {
  const DWORD needed = GetFullPathNameW(relative, 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(relative, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

// Appends the components of `rest` to `root`, which ends in a backslash,
// resolving "." and ".." without climbing above the root.
std::wstring Join(const std::wstring& root, const std::wstring& rest) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring part = rest.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring joined = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += L'\\';
    joined += parts[i];
  }
  // A path that ended in a separator still does: it names a folder.
  if (!rest.empty() && rest.back() == L'\\' && !parts.empty()) joined += L'\\';
  return joined;
}

// "\\server\share\rest" (separators turned already) as "\\?\UNC\server\share\"
// and the rest joined to it; nothing for a device path or a server or share
// without a name.
std::optional<std::wstring> UncPath(const std::wstring& p) {
  // "\\.\" and "\\?\" after the slashes are turned: devices, no files.
  if (p.size() >= 4 && (p[2] == L'.' || p[2] == L'?') && p[3] == L'\\') return std::nullopt;
  const std::size_t server_end = p.find(L'\\', 2);
  if (server_end == std::wstring::npos || server_end == 2) return std::nullopt;
  std::size_t share_end = p.find(L'\\', server_end + 1);
  if (share_end == server_end + 1) return std::nullopt;
  if (share_end == std::wstring::npos) share_end = p.size();
  const std::wstring root = L"\\\\?\\UNC\\" + p.substr(2, share_end - 2) + L"\\";
  return Join(root, share_end < p.size() ? p.substr(share_end + 1) : std::wstring());
}

// A relative form, which a drop never gives, made absolute against the
// folder Win32 would take it against, as UTF-8 for ExtendedPath; nothing
// when that folder is unknown or not absolute itself. Only that folder goes
// through Win32's rules.
std::optional<std::string> AbsoluteForm(const std::wstring& p) {
  std::wstring base;
  std::wstring rest;
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == L':') {
    base = FullPathOf(p.substr(0, 2).c_str());  // "X:name": X's current folder
    rest = p.substr(2);
  } else if (p[0] == L'\\') {
    base = FullPathOf(L"\\");  // "\name": the current drive's root
    rest = p.substr(1);
  } else {
    base = FullPathOf(L".");
    rest = p;
  }
  if (base.empty()) return std::nullopt;
  if (base.back() != L'\\') base += L'\\';
  // Absolute, so that ExtendedPath does not come back here.
  if (!(base.size() >= 3 && IsDriveLetter(base[0]) && base[1] == L':') &&
      !StartsWith(base, L"\\\\")) {
    return std::nullopt;
  }
  const std::u16string base16(base.begin(), base.end());
  const std::u16string rest16(rest.begin(), rest.end());
  return Utf8FromUtf16(base16 + rest16);
}

}  // namespace

std::optional<std::wstring> ExtendedPath(const std::string& path) {
  const std::optional<std::u16string> units = Utf16FromUtf8(path);
  if (!units || units->empty()) return std::nullopt;
  std::wstring p(units->begin(), units->end());
  if (p.find(L'\0') != std::wstring::npos) return std::nullopt;
  // Already in the form: the caller meant every character of it.
  if (StartsWith(p, L"\\\\?\\")) return p;
  std::replace(p.begin(), p.end(), L'/', L'\\');

  if (p.size() >= 3 && IsDriveLetter(p[0]) && p[1] == L':' && p[2] == L'\\') {
    return Join(L"\\\\?\\" + p.substr(0, 3), p.substr(3));
  }
  if (StartsWith(p, L"\\\\")) return UncPath(p);
  const std::optional<std::string> absolute = AbsoluteForm(p);
  if (!absolute) return std::nullopt;
  return ExtendedPath(*absolute);
}

}  // namespace pagewash::file_io
