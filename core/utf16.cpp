/*
 * Converts text between UTF-16 and UTF-8, one code point at a time: each direction decodes a value
 * and hands it to a helper that appends it in the other form. Surrogates without a partner are
 * carried as three-byte sequences, so any string of 16-bit units survives the way to bytes and
 * back. Bytes that do not fit this form give no result.
 */
#include "core/utf16.h"

#include <cstdint>

namespace pagewash {
namespace {

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes 1 to 4 bytes by the size of the value; a lone surrogate takes the three-byte branch. 0xE9
// becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendCodePoint(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

void AppendUnits(std::u16string& out, std::uint32_t point) {
  if (point < 0x10000) {
    out += static_cast<char16_t>(point);
  } else {
    point -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (point >> 10));
    out += static_cast<char16_t>(0xDC00 | (point & 0x3FF));
  }
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t point = units[i];
    if (IsHighSurrogate(point) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; AppendUnits undoes exactly this.
      point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendCodePoint(out, point);
  }
  return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  bool after_high_surrogate = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t point;
    std::uint32_t least;
    if (lead < 0x80) {
      length = 1, point = lead, least = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Refuses values spelled with more bytes than they need, such as E0 80 80 for 0, and those
    // past the end of Unicode, such as F4 90 80 80 for 0x110000.
    if (point < least || point > 0x10FFFF) return std::nullopt;
    const bool high = IsHighSurrogate(point);
    // Two halves spelled as separate three-byte sequences would give the same units as one
    // four-byte sequence; refusing them leaves each string of units a single byte form.
    if (after_high_surrogate && IsLowSurrogate(point)) return std::nullopt;
    after_high_surrogate = high;
    AppendUnits(out, point);
    i += length;
  }
  return out;
}

}  // namespace pagewash
