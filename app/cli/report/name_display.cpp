/*
 * Decides whether a name can be shown as it stands and, if not, rewrites it with escapes.
 * NameForTerminal and IsUtf8 both step through the bytes with Utf8SequenceAt, whose length 0 marks
 * a byte that starts no valid sequence. ShownName is the entry for callers that know whether their
 * stream is a terminal.
 */
#include "app/cli/report/name_display.h"

#include <cstddef>

#include "core/text/utf8.h"

namespace pagewash::cli {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is
// none: a surrogate's pattern is no UTF-8.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& code) {
  const std::size_t length = ReadCodePoint(text, at, code);
  return length != 0 && (code < 0xD800 || code > 0xDFFF) ? length : 0;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void AppendHex(std::string& to, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  to += "\\x";
  // High half first: byte 0x1b gives digits 1 and 11, written as \x1b. The parameter is unsigned
  // so that the shift cannot yield a negative index.
  to += kDigits[byte >> 4];
  to += kDigits[byte & 0xF];
}

}  // namespace

bool IsUtf8(std::string_view name) {
  char32_t code = 0;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = Utf8SequenceAt(name, at, code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string NameForTerminal(std::string_view name) {
  bool plain = true;
  char32_t code = 0;
  for (std::size_t at = 0; at < name.size() && plain;) {
    const std::size_t length = Utf8SequenceAt(name, at, code);
    // A length of 0 makes `plain` false and so ends the loop, which could not advance by itself.
    plain = length > 0 && !IsControl(code);
    at += length;
  }
  if (plain) return std::string(name);

  std::string shown = "$'";
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = Utf8SequenceAt(name, at, code);
    if (length == 0) {
      // Only this one byte is escaped; the scan resumes at the next, so valid text after a stray
      // byte stays readable.
      AppendHex(shown, static_cast<unsigned char>(name[at]));
      ++at;
      continue;
    }
    if (IsControl(code)) {
      switch (code) {
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        default:
          // Escaped byte by byte, not as a code point: U+0085 is stored as C2 85 and comes out as
          // \xc2\x85.
          for (std::size_t k = 0; k < length; ++k) {
            AppendHex(shown, static_cast<unsigned char>(name[at + k]));
          }
      }
    } else if (code == '\\' || code == '\'') {
      // Left bare, a quote would end the $'...' form and a backslash would start an escape.
      shown += '\\';
      shown += static_cast<char>(code);
    } else {
      shown.append(name.substr(at, length));
    }
    at += length;
  }
  shown += '\'';
  return shown;
}

std::string ShownName(std::string_view name, bool on_terminal) {
  return on_terminal ? NameForTerminal(name) : std::string(name);
}

}  // namespace pagewash::cli
