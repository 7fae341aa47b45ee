/*
 * Writes the JSON lines for files and for the closing summary by joining strings, with no JSON
 * library and no state between calls. The verdict of a report decides its outcome word, its code
 * and whether its blocks are listed. Free text passes through JsonString and bytes that are not
 * UTF-8 through Base64, while outcome words and codes are put between quotes as they are.
 * JsonSpans builds the block arrays from JsonSpan, which leaves a block's first bytes to
 * JsonBlockHead.
 */
#include "app/cli/report/json_report.h"

#include <cstdint>

#include "app/cli/report/block_lines.h"
#include "app/cli/report/name_display.h"
#include "app/cli/base/reason_codes.h"

namespace pagewash::cli {
namespace {

// Also names the count of converted files in the summary, so that key changes with a dry run just
// as the outcome of the file lines does.
const char* OutcomeWord(Verdict verdict, bool dry_run) {
  switch (verdict) {
    case Verdict::kConverted: return dry_run ? "would_convert" : "converted";
    case Verdict::kUnchanged: return "unchanged";
    case Verdict::kSkipped: return "skipped";
    case Verdict::kPassedOver: return "passed_over";
  }
  return "skipped";
}

// Null for a converted or unchanged file, which JsonFileLine writes as a JSON null.
const char* CodeOf(const Report& report) {
  switch (VerdictOf(report)) {
    case Verdict::kPassedOver: return PassedOverCode(report.passed_over);
    case Verdict::kSkipped:
      // Nothing was converted for an unreadable folder, so its code does not come from
      // outcome.skipped.
      return report.unreadable_folder ? kUnreadableFolderCode
                                      : SkipReasonCode(report.outcome.skipped);
    case Verdict::kConverted:
    case Verdict::kUnchanged: break;
  }
  return nullptr;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

// "length" is the span's extent and "size" its size, two separate fields. The sizeof covers the
// digest only while sha256 is an array within BlockSpan; for a pointer it would give the pointer's
// size.
std::string JsonSpan(const BlockSpan& span) {
  return "{\"offset\":" + std::to_string(span.offset) +
         ",\"length\":" + std::to_string(span.extent) +
         ",\"size\":" + std::to_string(span.size) + ",\"line\":" + std::to_string(span.line) +
         ",\"column\":" + std::to_string(span.column) + ",\"sha256\":\"" +
         Hex(span.sha256, sizeof span.sha256) + "\",\"first\":" + JsonBlockHead(span) + "}";
}

// The blocks of the report that were kept (or not), as a JSON array; empty
// for a file that was skipped or passed over.
std::string JsonSpans(const Report& report, bool kept) {
  std::string array = "[";
  const Verdict verdict = VerdictOf(report);
  if (verdict == Verdict::kConverted || verdict == Verdict::kUnchanged) {
    for (const BlockSpan& span : report.outcome.blocks) {
      if (span.kept != kept) continue;
      // The opening bracket alone makes the size 1, so a comma is written only after an earlier
      // element, and blocks passed by leave none behind.
      if (array.size() > 1) array += ',';
      array += JsonSpan(span);
    }
  }
  return array + "]";
}

}  // namespace

// Bytes from 0x80 up are copied unchanged, so the result is valid JSON only if the text is UTF-8.
// JsonPath checks that before it calls this.
std::string JsonString(std::string_view text) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for a
    // control character below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          json += "\\u00";
          json += kDigits[byte >> 4];
          json += kDigits[byte & 0xF];
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

std::string Base64(std::string_view bytes) {
  constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Four characters for each group of three bytes, a partial group included: 4 bytes give 6 / 3 *
  // 4 = 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16 |
                                static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                static_cast<unsigned char>(bytes[at + 2]);
    // Takes the 24 bits six at a time from the top, so "Man" becomes "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    // One or two bytes are left over. The missing low bits stay zero and "=" fills the group up to
    // four: "M" gives "TQ==" and "Ma" gives "TWE=".
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

std::string JsonPath(std::string_view name) {
  // An object in both cases, so a reader tells the two forms apart by the key.
  if (IsUtf8(name)) return "{\"text\":" + JsonString(name) + "}";
  return "{\"bytes\":\"" + Base64(name) + "\"}";
}

std::string JsonFileLine(const Report& report, bool dry_run, bool selecting) {
  const Verdict verdict = VerdictOf(report);
  const std::string reason = ReasonOf(report);
  const char* code = CodeOf(report);
  // "removed" is present for every verdict, as an empty array when the file was skipped or passed
  // over.
  std::string line = "{\"type\":\"file\",\"path\":" + JsonPath(report.path) +
                     ",\"outcome\":\"" + OutcomeWord(verdict, dry_run) +
                     "\",\"code\":" + (code ? "\"" + std::string(code) + "\"" : "null") +
                     ",\"reason\":" + (reason.empty() ? std::string("null") : JsonString(reason)) +
                     ",\"blocks\":" + std::to_string(report.outcome.blocks_removed) +
                     ",\"bytes\":" + std::to_string(report.outcome.bytes_removed) +
                     ",\"removed\":" + JsonSpans(report, false);
  if (selecting) {
    // Keeps the number in step with the "kept" array, which JsonSpans leaves empty for the other
    // verdicts.
    const bool counted = verdict == Verdict::kConverted || verdict == Verdict::kUnchanged;
    line += ",\"kept_blocks\":" + std::to_string(counted ? report.outcome.blocks_kept : 0) +
            ",\"kept\":" + JsonSpans(report, true);
  }
  // The line's only line feed, since JsonString escapes those inside text; a reader can split the
  // output on it.
  return line + "}\n";
}

std::string JsonSummaryLine(const Tally& tally, bool dry_run, bool selecting) {
  // Starts from a std::string because two string literals cannot be joined with +.
  std::string line = std::string("{\"type\":\"summary\",\"dry_run\":") +
                     (dry_run ? "true" : "false") +
                     ",\"interrupted\":" + (tally.interrupted ? "true" : "false") + ",\"" +
                     OutcomeWord(Verdict::kConverted, dry_run) +
                     "\":" + std::to_string(tally.converted) +
                     ",\"unchanged\":" + std::to_string(tally.unchanged) +
                     ",\"skipped\":" + std::to_string(tally.skipped) +
                     ",\"passed_over\":" + std::to_string(tally.passed_over) +
                     ",\"blocks\":" + std::to_string(tally.blocks) +
                     ",\"bytes\":" + std::to_string(tally.bytes);
  if (selecting) line += ",\"kept_blocks\":" + std::to_string(tally.blocks_kept);
  return line + ",\"not_converted\":" + std::to_string(tally.not_converted) + "}\n";
}

}  // namespace pagewash::cli
