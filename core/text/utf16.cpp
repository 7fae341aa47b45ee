/*
 * Converts between UTF-16 units and bytes by way of single code points. Units are paired up and
 * written as one to four bytes; bytes are read by ReadCodePoint and written as one or two units.
 * An unpaired surrogate passes through both ways like any other point below 0x10000.
 */
#include "core/text/utf16.h"

#include <cstdint>

#include "core/text/utf8.h"

namespace pagewash {
namespace {

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendCodePoint(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    // U+20AC becomes E2 82 AC; a lone surrogate takes this branch too.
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
    // Leaves 20 bits, ten for each surrogate: U+1F600 gives 0xF600, then D83D and DE00.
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
    // The size test comes first, so a high surrogate at the end stays unpaired.
    if (IsHighSurrogate(point) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendCodePoint(out, point);
  }
  return out;
}

namespace {

// Decodes `bytes` into units. At bytes that no name could have given,
// `replace` decides: false ends it with nothing, true puts U+FFFD for the
// byte (or for a low surrogate's pattern after a high one) and goes on.
std::optional<std::u16string> Decode(std::string_view bytes, bool replace) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(bytes.size());
  bool after_high_surrogate = false;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t point = 0;
    std::size_t length = ReadCodePoint(bytes, i, point);
    // Accepting this would give one name two byte forms, as its units equal those of the four-byte
    // form.
    const bool split_pair = length != 0 && after_high_surrogate && IsLowSurrogate(point);
    if (length == 0 || split_pair) {
      if (!replace) return std::nullopt;
      point = 0xFFFD;
      // An invalid byte advances by one so the loop makes progress; a split pair keeps its length
      // of three.
      if (length == 0) length = 1;
    }
    after_high_surrogate = IsHighSurrogate(point);
    AppendUnits(out, point);
    i += length;
  }
  return out;
}

}  // namespace

std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes) {
  return Decode(bytes, false);
}

// Decode returns nothing only when `replace` is false, so there is a value here.
std::u16string Utf16FromUtf8Replacing(std::string_view bytes) { return *Decode(bytes, true); }

}  // namespace pagewash
