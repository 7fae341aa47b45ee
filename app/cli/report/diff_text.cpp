/*
 * Builds the printed diff of one file from hunks that are already made. DiffForFile writes the two
 * header lines, then cuts the hunks into lines and picks a colour for each by its first byte.
 * Header and hunk lines alike go through AppendShown, which adds the colour and, for a terminal,
 * has ForTerminal escape the content. Paths are quoted beforehand by DiffHeaderPath, in the same
 * way for a terminal and a file.
 */
#include "app/cli/report/diff_text.h"

#include <cstdlib>

#include "core/text/utf8.h"

namespace pagewash::cli {
namespace {

constexpr char kBold[] = "\x1b[1m", kCyan[] = "\x1b[36m", kRed[] = "\x1b[31m",
               kGreen[] = "\x1b[32m", kReset[] = "\x1b[m";

void AppendHex(std::string& to, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  to += "\\x";
  to += kDigits[byte >> 4];
  to += kDigits[byte & 0xF];
}

// One line without its line feed, every byte a terminal could act on
// escaped: C0 controls but the tab, DEL, the C1 range, bytes that are no
// UTF-8, and a carriage return but one that ends the line.
std::string ForTerminal(std::string_view line) {
  std::string shown;
  shown.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    char32_t code = 0;
    const std::size_t length = ReadCodePoint(line, at, code);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // AppendShown has taken the line feed off, so the carriage return of a CRLF is the last byte
    // here.
    const bool line_end = code == '\r' && at + 1 == line.size();
    // Tested on the decoded character, so U+009B, stored as C2 9B, is caught and comes out as
    // \xc2\x9b.
    const bool control =
        (code < 0x20 && code != '\t' && !line_end) || (code >= 0x7F && code <= 0x9F);
    if (length == 0 || surrogate || control) {
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < count; ++k) {
        AppendHex(shown, static_cast<unsigned char>(line[at + k]));
      }
      at += count;
      continue;
    }
    shown.append(line.substr(at, length));
    at += length;
  }
  return shown;
}

// git's quoting: C escapes for the usual controls, octal for other bytes.
bool NeedsQuotes(std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == ' ' || c == '"' || c == '\\') return true;
  }
  return false;
}

std::string Quoted(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // `continue` goes on to the next byte of the path, while `break` leads to the octal or plain
    // form below.
    switch (c) {
      case '"': quoted += "\\\""; continue;
      case '\\': quoted += "\\\\"; continue;
      case '\a': quoted += "\\a"; continue;
      case '\b': quoted += "\\b"; continue;
      case '\t': quoted += "\\t"; continue;
      case '\n': quoted += "\\n"; continue;
      case '\v': quoted += "\\v"; continue;
      case '\f': quoted += "\\f"; continue;
      case '\r': quoted += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
      // Three digits each time, so that a digit following in the name is not read as part of the
      // escape: 0xC3 gives 3, 0 and 3, hence \303.
      quoted += '\\';
      quoted += static_cast<char>('0' + (byte >> 6));
      quoted += static_cast<char>('0' + ((byte >> 3) & 7));
      quoted += static_cast<char>('0' + (byte & 7));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A line of the diff, with its line feed, as `look` wants it.
void AppendShown(std::string& out, std::string_view line, const char* colour,
                 const DiffLook& look) {
  // The line feed is set aside and added after the reset, so a colour never runs into the next
  // line.
  const bool feed = !line.empty() && line.back() == '\n';
  if (feed) line.remove_suffix(1);
  const bool coloured = look.colour && colour != nullptr;
  if (coloured) out += colour;
  if (look.on_terminal) {
    out += ForTerminal(line);
  } else {
    out.append(line);
  }
  if (coloured) out += kReset;
  if (feed) out += '\n';
}

}  // namespace

bool ColourAllowed() {
#ifdef _WIN32
  return false;
#else
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
#endif
}

std::string DiffHeaderPath(std::string_view prefix, std::string_view path) {
  std::string named(prefix);
#ifdef _WIN32
  // Done before the test for quotes, as a backslash left in would have the path quoted.
  for (const char c : path) named += c == '\\' ? '/' : c;
#else
  named.append(path);
#endif
  // The prefix is already joined on, so the quotes enclose it too. The result is printable ASCII,
  // which ForTerminal leaves unchanged.
  return NeedsQuotes(named) ? Quoted(named) : named;
}

std::string DiffForFile(std::string_view path, std::string_view hunks, const DiffLook& look) {
  std::string out;
  out.reserve(hunks.size() + 2 * path.size() + 64);
  AppendShown(out, "--- " + DiffHeaderPath("a/", path) + "\n", kBold, look);
  AppendShown(out, "+++ " + DiffHeaderPath("b/", path) + "\n", kBold, look);
  for (std::size_t at = 0; at < hunks.size();) {
    std::size_t end = hunks.find('\n', at);
    // `end` lies just past the line feed, or at the end of the hunks when the last line has none.
    // Each piece thus holds at least one byte, which front() below relies on.
    end = end == std::string_view::npos ? hunks.size() : end + 1;
    const std::string_view line = hunks.substr(at, end - at);
    const char* colour = nullptr;
    // A removed line whose own text starts with "--" is still red here, since the real header
    // lines were written above.
    switch (line.front()) {
      case '@': colour = kCyan; break;
      case '-': colour = kRed; break;
      case '+': colour = kGreen; break;
      default: break;
    }
    AppendShown(out, line, colour, look);
    at = end;
  }
  return out;
}

}  // namespace pagewash::cli
