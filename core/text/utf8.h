#pragma once

// Reading one code point of UTF-8, for every part that looks at names as
// text: the UTF-16 conversion of the Windows layers and the CLI's display
// of names.

#include <cstddef>
#include <string_view>

namespace pagewash {

// The code point whose encoding starts at bytes[at] into `point`, and how
// many bytes it takes; 0 for bytes that are no encoding of one (invalid,
// overlong, cut short, beyond U+10FFFF). A surrogate's three-byte pattern
// reads as that surrogate: whether one may stand there is the caller's
// rule (a Windows name may hold one, UTF-8 text may not).
inline std::size_t ReadCodePoint(std::string_view bytes, std::size_t at, char32_t& point) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length;
  char32_t least;
  if (lead < 0x80) {
    length = 1, point = lead, least = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  if (point < least || point > 0x10FFFF) return 0;
  return length;
}

}  // namespace pagewash
