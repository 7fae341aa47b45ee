#pragma once

// The words pagewash-cli prints about files and about a whole run.

#include <cstdint>
#include <string>

#include "app/cli/parallel_runner.h"

namespace pagewash::cli {

enum class Verdict { kConverted, kUnchanged, kSkipped };

Verdict VerdictOf(const Report& report);

// "pagewash-cli: PATH: skipped: REASON\n" for a skipped file, for standard
// error; empty for any other.
std::string SkipLine(const Report& report);

// "PATH: 3 blocks, 120 bytes removed\n" or "PATH: unchanged\n" (with
// `dry_run`: "would be removed"), for standard output; empty for a skipped file.
std::string FileLine(const Report& report, bool dry_run);

struct Tally {
  std::int64_t converted = 0, unchanged = 0, skipped = 0;
};

void Count(Tally& tally, Verdict verdict);

// "12 converted, 3 unchanged, 1 skipped\n"; a dry run says what it did not do.
std::string SummaryLine(const Tally& tally, bool dry_run);

// "1,234/5,000 files, 12.3/97.6 MB, 40.1 MB/s"
std::string ProgressText(const Progress& progress, double seconds);

}  // namespace pagewash::cli
