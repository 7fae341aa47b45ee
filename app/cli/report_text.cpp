/*
 * Words the lines about single files, the run's summary and the progress display. A report is
 * first reduced to a verdict by VerdictOf; SkipLine and FileLine then each cover their own
 * verdicts and return an empty string for the rest, so a report yields text from exactly one of
 * them. Count takes the verdict itself, and SummaryLine reads the tally it fills.
 */
#include "app/cli/report_text.h"

#include <cstdio>

namespace pagewash::cli {
namespace {

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  // Decimal megabytes with one digit after the point: 12,345,678 bytes give "12.3".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

Verdict VerdictOf(const Report& report) {
  // Either sign of failure is enough, and both are tested before the block count, so a skipped
  // file is not taken for converted even if its count is above zero.
  if (report.unreadable_folder || report.outcome.skipped != SkipReason::kNone) {
    return Verdict::kSkipped;
  }
  return report.outcome.blocks_removed > 0 ? Verdict::kConverted : Verdict::kUnchanged;
}

std::string SkipLine(const Report& report) {
  if (VerdictOf(report) != Verdict::kSkipped) return std::string();
  // The folder flag is asked first, because an unreadable folder may carry no skip reason of its
  // own.
  const char* reason = report.unreadable_folder ? "folder cannot be read"
                                                : SkipReasonText(report.outcome.skipped);
  return "pagewash-cli: " + report.path + ": skipped: " + reason + "\n";
}

std::string FileLine(const Report& report, bool dry_run) {
  switch (VerdictOf(report)) {
    case Verdict::kSkipped: return std::string();
    case Verdict::kUnchanged: return report.path + ": unchanged\n";
    // Leaves the switch for the longer line below, the one case that needs the counts.
    case Verdict::kConverted: break;
  }
  // Blocks and bytes each choose their own singular: 1 and 20 give "1 block, 20 bytes removed".
  return report.path + ": " + Plural(report.outcome.blocks_removed, "block", "blocks") + ", " +
         Plural(report.outcome.bytes_removed, "byte", "bytes") +
         (dry_run ? " would be removed\n" : " removed\n");
}

void Count(Tally& tally, Verdict verdict) {
  // Exactly one counter grows per call, so the three add up to the number of reports counted.
  switch (verdict) {
    case Verdict::kConverted: ++tally.converted; break;
    case Verdict::kUnchanged: ++tally.unchanged; break;
    case Verdict::kSkipped: ++tally.skipped; break;
  }
}

std::string SummaryLine(const Tally& tally, bool dry_run) {
  return std::to_string(tally.converted) + (dry_run ? " would be converted, " : " converted, ") +
         std::to_string(tally.unchanged) + " unchanged, " + std::to_string(tally.skipped) +
         " skipped" + (dry_run ? " (dry run: nothing written)\n" : "\n");
}

std::string ProgressText(const Progress& progress, double seconds) {
  // A time of zero gives a rate of 0, which avoids dividing by it on a first, immediate call.
  const double rate = seconds > 0 ? static_cast<double>(progress.bytes_done) / seconds : 0;
  char text[160];
  // snprintf is bounded by the buffer's size, and the counts are cast to long long to match %lld
  // on every platform.
  std::snprintf(text, sizeof text, "%lld/%lld files, %s/%s MB, %.1f MB/s",
                static_cast<long long>(progress.files_done),
                static_cast<long long>(progress.files_total),
                Megabytes(progress.bytes_done).c_str(), Megabytes(progress.bytes_total).c_str(),
                rate / 1e6);
  return text;
}

}  // namespace pagewash::cli
