/*
 * Maps the command line's options to an OutputChoice, then uses it to route the text for each
 * report, the closing summary and the exit status. PrintReport adds to the tally as it goes, so
 * PrintSummary and ExitStatus are meant to come after the last report. Text is returned in a
 * Printed, split by stream, and the caller writes it.
 */
#include "app/cli/report/run_output.h"

#include "app/cli/report/block_lines.h"
#include "app/cli/report/diff_text.h"
#include "app/cli/report/json_report.h"
#include "app/cli/report/name_display.h"

namespace pagewash::cli {

OutputChoice ChooseOutput(const CliOptions& options, bool out_is_terminal,
                          bool err_is_terminal) {
  OutputChoice choice;
  // --check implies a dry run, so the wording becomes "would be" without a test for check in each
  // place.
  choice.dry_run = options.dry_run || options.check;
  choice.check = options.check;
  choice.list = options.list;
  choice.json = options.json;
  choice.nul = options.nul_separated;
  choice.verbose = options.verbose;
  choice.quiet = options.quiet;
  choice.blocks = options.blocks;
  choice.selecting = SelectionInUse(options.selection) || !options.only_containing_from.empty() ||
                     !options.keep_containing_from.empty();
  choice.recursive = options.recursive;
  choice.diff = options.diff;
  choice.out_is_terminal = out_is_terminal;
  choice.err_is_terminal = err_is_terminal;
  // `colour` keeps its default of false; ConvertFiles sets it afterwards, when standard output is
  // a terminal and colour is allowed.
  return choice;
}

Printed PrintReport(const OutputChoice& choice, Tally& tally, const Report& report) {
  // Counting comes before the early returns below: a quiet run prints less, but its exit status
  // still needs the full tally.
  Count(tally, report);
  Printed printed;
  printed.err = SkipLine(report, choice.err_is_terminal, choice.recursive);
  if (choice.quiet) return printed;

  const Verdict verdict = VerdictOf(report);
  // The order of these branches ranks the modes: a diff wins over JSON, and JSON over the path
  // list. With --check a diff run prints no line per file beyond the skip line.
  if (choice.diff) {
    if (verdict == Verdict::kConverted) {
      printed.out = DiffForFile(report.path, report.outcome.diff,
                                DiffLook{choice.out_is_terminal, choice.colour});
    }
    if (choice.check) return printed;
    // The lines a run prints about its files go beside the diffs, to stderr.
    if (verdict == Verdict::kPassedOver) {
      if (choice.verbose) printed.err += PassedOverLine(report, choice.err_is_terminal);
    } else if (choice.verbose || choice.dry_run) {
      printed.err += FileLine(report, choice.dry_run, choice.err_is_terminal);
    }
  } else if (choice.json) {
    if (verdict != Verdict::kPassedOver || choice.verbose) {
      printed.out = JsonFileLine(report, choice.dry_run, choice.selecting);
    }
  } else if (choice.list || choice.check) {
    if (verdict == Verdict::kConverted) {
      // With -0 this appends a real NUL byte, so the text must be written by its length, not as a
      // C string.
      printed.out = ShownName(report.path, choice.out_is_terminal) + (choice.nul ? '\0' : '\n');
    }
  } else if (verdict == Verdict::kPassedOver) {
    if (choice.verbose) printed.out = PassedOverLine(report, choice.out_is_terminal);
  } else {
    if (choice.blocks) printed.out = BlockLines(report, choice.selecting, choice.out_is_terminal);
    if (choice.verbose || choice.dry_run) {
      // Appended, not assigned: the block lines already in `out` come before the file's own line.
      printed.out += FileLine(report, choice.dry_run, choice.out_is_terminal);
    }
  }
  return printed;
}

bool MustEraseProgress(const OutputChoice& choice, const Printed& printed) {
  return !printed.err.empty() || (!printed.out.empty() && choice.out_is_terminal);
}

Printed PrintSummary(const OutputChoice& choice, const Tally& tally) {
  Printed printed;
  // Standard output of --list holds paths alone, so that mode gets no summary at all.
  if (choice.quiet || choice.list) return printed;
  if (choice.json) {
    printed.out = JsonSummaryLine(tally, choice.dry_run, choice.selecting);
  } else if (choice.check || choice.diff) {
    printed.err = SummaryLine(tally, choice.dry_run);
  } else {
    printed.out = SummaryLine(tally, choice.dry_run);
  }
  return printed;
}

int ExitStatus(const OutputChoice& choice, const Tally& tally) {
  // An audit that could not look at a file cannot say that it is clean, nor
  // that it is all that would change.
  if (tally.skipped > 0) return choice.check ? 2 : 1;
  return choice.check && tally.converted > 0 ? 1 : 0;
}

}  // namespace pagewash::cli
