#pragma once

// ASCII letter case, the only case this program knows: names are bytes (or
// UTF-8), and Windows compares the letters A to Z without regard to case.

#include <cstddef>
#include <string_view>

namespace pagewash::ascii {

constexpr unsigned char ToLower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

constexpr unsigned char ToUpper(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// The same letter in the other case; any other byte as it is.
constexpr unsigned char OtherCase(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? ToUpper(byte) : ToLower(byte);
}

constexpr char ToLower(char c) {
  return static_cast<char>(ToLower(static_cast<unsigned char>(c)));
}

// True when `a` and `b` hold the same bytes once A to Z are folded to a to z.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

}  // namespace pagewash::ascii
