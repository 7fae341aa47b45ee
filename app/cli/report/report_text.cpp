/*
 * Turns one report, or the tally of a whole run, into the text a person reads. VerdictOf sorts a
 * report into one of four verdicts, and the line builders and Count all branch on it, so the
 * wording and the totals agree. Each line builder returns an empty string for a verdict it does
 * not cover, which lets a caller ask without checking first. Nothing is written here; the strings
 * go back to the caller.
 */
#include "app/cli/report/report_text.h"

#include <cstdio>

#include "app/cli/base/error_text.h"
#include "app/cli/report/name_display.h"

namespace pagewash::cli {
namespace {

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

// The order of the tests matters: an entry with a passed_over text is passed over whatever its
// other fields say, and a skip outranks any count of blocks. Only then does blocks_removed
// separate converted from unchanged, so a file whose blocks were all kept is unchanged.
Verdict VerdictOf(const Report& report) {
  if (report.passed_over != nullptr) return Verdict::kPassedOver;
  if (report.unreadable_folder || report.outcome.skipped != SkipReason::kNone) {
    return Verdict::kSkipped;
  }
  return report.outcome.blocks_removed > 0 ? Verdict::kConverted : Verdict::kUnchanged;
}

std::string ReasonOf(const Report& report) {
  switch (VerdictOf(report)) {
    // Not null here: VerdictOf gives kPassedOver only when the text is set, so building a string
    // from it is valid.
    case Verdict::kPassedOver: return report.passed_over;
    case Verdict::kSkipped:
      if (!report.unreadable_folder) return SkipReasonText(report.outcome.skipped);
      // The system's words say what to do about it: a folder of another
      // user's, or a run out of descriptors.
      if (report.folder_error != 0) {
        return "folder cannot be read: " + ErrorText(report.folder_error);
      }
      return "folder cannot be read";
    case Verdict::kConverted:
    case Verdict::kUnchanged: break;
  }
  return std::string();
}

std::string SkipLine(const Report& report, bool on_terminal, bool recursive) {
  // A file that was changed but is not known to be durable has a skip reason too, so it gets its
  // line here, none from FileLine, and counts as skipped.
  if (VerdictOf(report) != Verdict::kSkipped) return std::string();
  // With -r a folder is walked; one that reaches the core was a file when
  // the walk met it.
  const bool hint = !recursive && report.outcome.skipped == SkipReason::kFolder;
  // Changed, but not known to be on disk: no skip, and its words say so.
  const char* said = report.outcome.skipped == SkipReason::kNotDurable ? ": " : ": skipped: ";
  return "pagewash-cli: " + ShownName(report.path, on_terminal) + said + ReasonOf(report) +
         (hint ? "; add -r to walk it\n" : "\n");
}

std::string FileLine(const Report& report, bool dry_run, bool on_terminal) {
  const std::int64_t kept = report.outcome.blocks_kept;
  // Empty when nothing was kept, so it can be appended to either kind of line; 2 kept blocks give
  // ", 2 blocks kept".
  const std::string kept_words = kept > 0 ? ", " + Plural(kept, "block", "blocks") + " kept" : "";
  switch (VerdictOf(report)) {
    case Verdict::kSkipped:
    case Verdict::kPassedOver: return std::string();
    case Verdict::kUnchanged:
      return ShownName(report.path, on_terminal) + ": unchanged" + kept_words + "\n";
    case Verdict::kConverted: break;
  }
  std::string line = ShownName(report.path, on_terminal) + ": " +
                     Plural(report.outcome.blocks_removed, "block", "blocks") + ", " +
                     Plural(report.outcome.bytes_removed, "byte", "bytes") +
                     (dry_run ? " would be removed" : " removed") + kept_words;
  // A rewrite puts a new file at the one name: the file's other hard
  // links still name the old one, scripts and all.
  if (const std::int64_t others = report.outcome.other_links; others > 0) {
    // Noun and verb must agree: 1 gives "its other name keeps", 2 gives "its 2 other names keep".
    // "would keep" fits both, so a dry run needs no such choice.
    const std::string names =
        others == 1 ? "its other name" : "its " + std::to_string(others) + " other names";
    const char* keep = dry_run ? "would keep" : others == 1 ? "keeps" : "keep";
    line += "; " + names + " " + keep + " the old content";
  }
  return line + "\n";
}

std::string PassedOverLine(const Report& report, bool on_terminal) {
  if (VerdictOf(report) != Verdict::kPassedOver) return std::string();
  return ShownName(report.path, on_terminal) + ": passed over: " + ReasonOf(report) + "\n";
}

// Call it once per report, as each call adds to the totals. The switch has no default, so a new
// verdict needs a case here or it goes uncounted.
void Count(Tally& tally, const Report& report) {
  switch (VerdictOf(report)) {
    case Verdict::kConverted:
      ++tally.converted;
      tally.blocks += report.outcome.blocks_removed;
      tally.bytes += report.outcome.bytes_removed;
      // Kept blocks are summed for converted and unchanged files alike, while removed blocks and
      // bytes come from converted files alone. A skipped file adds only to its own count.
      tally.blocks_kept += report.outcome.blocks_kept;
      break;
    case Verdict::kUnchanged:
      ++tally.unchanged;
      tally.blocks_kept += report.outcome.blocks_kept;
      break;
    case Verdict::kSkipped: ++tally.skipped; break;
    case Verdict::kPassedOver: ++tally.passed_over; break;
  }
}

std::string SummaryLine(const Tally& tally, bool dry_run) {
  std::string line = std::to_string(tally.converted) +
                     (dry_run ? " would be converted, " : " converted, ") +
                     std::to_string(tally.unchanged) + " unchanged, " +
                     std::to_string(tally.skipped) + " skipped";
  // The first three counts are printed even at zero; this one appears only when there is something
  // to tell.
  if (tally.passed_over > 0) line += ", " + std::to_string(tally.passed_over) + " passed over";
  return line + (dry_run ? " (dry run: nothing written)\n" : "\n");
}

std::string OutputFailedLine(const std::string& reason) {
  return "pagewash-cli: standard output: " + reason + "\n";
}

std::string ProgressText(const Progress& progress, double seconds) {
  // With no time elapsed the rate is 0 instead of a division by zero. 50,000,000 bytes in 2
  // seconds give 25,000,000, printed as 25.0 MB/s.
  const double rate = seconds > 0 ? static_cast<double>(progress.bytes_done) / seconds : 0;
  char text[160];
  std::snprintf(text, sizeof text, "%lld/%lld files, %s/%s MB, %.1f MB/s",
                static_cast<long long>(progress.files_done),
                static_cast<long long>(progress.files_total),
                Megabytes(progress.bytes_done).c_str(), Megabytes(progress.bytes_total).c_str(),
                rate / 1e6);
  return text;
}

}  // namespace pagewash::cli
