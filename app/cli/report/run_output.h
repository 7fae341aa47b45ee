#pragma once

// What pagewash-cli prints for each report and at the end of a run, and its
// exit status: every decision about output in one place, as pure functions,
// so that the loop that runs the conversions only hands reports over and
// writes what comes back.
//
//   default     with -v or -n a line per file on stdout; skipped files on
//               stderr; a summary line on stdout
//   --list      only the paths that would change (-n) or did, on stdout
//   --check     the same list, judged on content alone; the summary goes to
//               stderr, so that stdout holds paths alone; exit 1 when any
//               file would change, 2 when one could not be read
//   --json      one object per file and a summary object on stdout
//               (json_report.h); skipped files also on stderr, for a person
//   -q          nothing on stdout in any mode: only skipped files, on stderr
//   -v          also entries passed over (a line, or an object with --json)
//   -0          the paths of --list and --check end with NUL, not a newline
//   --blocks    before each file's line (if any), a line per block removed,
//               and per block kept when a selection is in use (block_lines.h)
//   --diff      a unified diff of each file that changes (diff_text.h) on
//               stdout, in place of the list of --check; every other line
//               of the run, summary included, goes to stderr
//
// Names are escaped for a stream that is a terminal (name_display.h), never
// in JSON, which escapes what it must by itself.

#include <string>

#include "app/cli/args/cli_options.h"
#include "app/cli/runner/run_records.h"
#include "app/cli/report/report_text.h"

namespace pagewash::cli {

struct OutputChoice {
  bool dry_run = false, check = false, list = false, json = false, nul = false;
  bool verbose = false, quiet = false, recursive = false;
  bool blocks = false;     // --blocks
  bool selecting = false;  // --only-containing and the like: kept blocks are listed too
  bool diff = false, colour = false;  // colour: for the diff, on a terminal
  bool out_is_terminal = false, err_is_terminal = false;
};

OutputChoice ChooseOutput(const CliOptions& options, bool out_is_terminal,
                          bool err_is_terminal);

// Text for standard output and for standard error, in that order.
struct Printed {
  std::string out, err;
  bool empty() const { return out.empty() && err.empty(); }
};

// Counts `report` into `tally` and says what to print for it.
Printed PrintReport(const OutputChoice& choice, Tally& tally, const Report& report);

// True when the progress line (on standard error) must be erased before
// `printed` is written: text for standard error lands on its line, and so
// does text for standard output when that is a terminal too, most likely
// the same one. Output to a pipe or a file leaves the line alone.
bool MustEraseProgress(const OutputChoice& choice, const Printed& printed);

// What ends the run, also one that was interrupted.
Printed PrintSummary(const OutputChoice& choice, const Tally& tally);

// 0, or 1 when a file that was to be converted was not. With --check: 1
// when a file would change, 2 when one could not be read. Entries passed
// over never count.
int ExitStatus(const OutputChoice& choice, const Tally& tally);

}  // namespace pagewash::cli
