#pragma once

// UTF-8 and UTF-16 for the Windows program; nothing here is used elsewhere.

#include <string>

namespace pagewash::cli {

// Empty for empty input. A sequence that does not convert (an unpaired
// surrogate, invalid UTF-8) sets `ok` to false.
std::string Utf8FromWide(const std::wstring& wide, bool* ok = nullptr);
std::wstring WideFromUtf8(const std::string& utf8, bool* ok = nullptr);

}  // namespace pagewash::cli
