#include "app/cli/report/block_lines.h"

#include "app/cli/report/json_report.h"
#include "app/cli/report/name_display.h"
#include "app/cli/report/report_text.h"
#include "core/text/utf8.h"

namespace pagewash::cli {
namespace {

// Where a cut at `most` bytes or less leaves whole characters behind it:
// the last start of a character at or before `most`. Bytes that are no
// UTF-8 count one each.
std::size_t CharacterStartAtOrBefore(std::string_view bytes, std::size_t most) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    char32_t code = 0;
    const std::size_t length = ReadCodePoint(bytes, at, code);
    const std::size_t step = length == 0 ? 1 : length;
    if (at + step > most) break;
    at += step;
  }
  return at;
}

// `bytes` less a character that its end cuts short: the lead byte of a
// sequence among the last three, with fewer bytes after it than it needs.
std::string_view WithoutCutCharacter(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needs > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

}  // namespace

std::string ShownBlockHead(const BlockSpan& span) {
  const std::string_view head(span.head, span.head_size);
  const std::size_t cut = CharacterStartAtOrBefore(head, kShownBlockBytes);
  std::string shown = NameForTerminal(head.substr(0, cut));
  if (cut < span.size) shown += "\xe2\x80\xa6";  // …
  return shown;
}

std::string JsonBlockHead(const BlockSpan& span) {
  std::string_view head(span.head, span.head_size);
  // The listing's copy may end inside a character; what precedes it is
  // still text.
  if (span.head_size < span.size) head = WithoutCutCharacter(head);
  if (IsUtf8(head)) return "{\"text\":" + JsonString(head) + "}";
  return "{\"bytes\":\"" + Base64(std::string_view(span.head, span.head_size)) + "\"}";
}

std::string BlockLines(const Report& report, bool selecting, bool on_terminal) {
  const Verdict verdict = VerdictOf(report);
  if (verdict != Verdict::kConverted && verdict != Verdict::kUnchanged) return std::string();
  const std::string path = ShownName(report.path, on_terminal);
  std::string lines;
  for (const BlockSpan& span : report.outcome.blocks) {
    if (span.kept && !selecting) continue;
    lines += path + ":" + std::to_string(span.line) + ":" + std::to_string(span.column) + ": " +
             std::to_string(span.size) + (span.size == 1 ? " byte" : " bytes") +
             (span.kept ? ", kept: " : ": ") + ShownBlockHead(span) + "\n";
  }
  return lines;
}

}  // namespace pagewash::cli
