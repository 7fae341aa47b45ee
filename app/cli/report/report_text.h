#pragma once

// The words pagewash-cli prints about files and about a whole run.

#include <cstdint>
#include <string>

#include "app/cli/runner/run_records.h"

namespace pagewash::cli {

// kPassedOver: an entry of a walk or a list that was not to be converted
// (not a file, a "~" name, ...); it never makes a run fail.
enum class Verdict { kConverted, kUnchanged, kSkipped, kPassedOver };

Verdict VerdictOf(const Report& report);

// Why the report's entry was skipped or passed over; empty for any other.
std::string ReasonOf(const Report& report);

// In each line the path is shown by ShownName (name_display.h), escaped
// when `on_terminal`.

// "pagewash-cli: PATH: skipped: REASON\n" for a skipped file, for standard
// error; empty for any other. A folder named in a run without -r says so:
// "a folder; add -r to walk it".
std::string SkipLine(const Report& report, bool on_terminal, bool recursive = true);

// "PATH: 3 blocks, 120 bytes removed\n" or "PATH: unchanged\n" (with
// `dry_run`: "would be removed"; ", 2 blocks kept" where a selection kept
// any), for standard output; empty for a skipped file or an entry passed
// over. A rewritten file with other hard links adds "; its 2 other names
// keep the old content".
std::string FileLine(const Report& report, bool dry_run, bool on_terminal);

// "PATH: passed over: REASON\n" for an entry passed over; empty for any other.
std::string PassedOverLine(const Report& report, bool on_terminal);

struct Tally {
  std::int64_t converted = 0, unchanged = 0, skipped = 0, passed_over = 0;
  std::int64_t blocks = 0, bytes = 0;  // removed from the converted files
  std::int64_t blocks_kept = 0;        // by a selection, in the files not skipped
  // A signal ended the run: the files found that were not converted.
  bool interrupted = false;
  std::int64_t not_converted = 0;
};

void Count(Tally& tally, const Report& report);

// "12 converted, 3 unchanged, 1 skipped\n" (", 2 passed over" when there
// were any); a dry run says what it did not do.
std::string SummaryLine(const Tally& tally, bool dry_run);

// "pagewash-cli: standard output: REASON\n": the run cannot report and ends.
std::string OutputFailedLine(const std::string& reason);

// "1,234/5,000 files, 12.3/97.6 MB, 40.1 MB/s"
std::string ProgressText(const Progress& progress, double seconds);

}  // namespace pagewash::cli
