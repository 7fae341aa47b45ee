#include "app/cli/run_cli.h"

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/conflict_keys.h"
#include "app/cli/filter.h"
#include "app/cli/folder_listing.h"
#include "app/cli/interruption.h"
#include "app/cli/nul_separated_input.h"
#include "app/cli/parallel_runner.h"
#include "app/cli/path_walk.h"
#include "app/cli/progress_line.h"
#include "app/cli/report_text.h"
#include "app/cli/run_output.h"
#include "app/cli/standard_streams.h"
#include "core/conversion_batch.h"
#include "core/convert.h"

namespace pagewash::cli {
namespace {

// The files of one worker's turn share their flush to the disk; each is
// still converted as ConvertFileWithOutcome would.
void ConvertAsOneBatch(const std::vector<std::string>& paths, ConversionOptions options,
                       std::vector<ConversionOutcome>& outcomes) {
  ConversionBatch batch;
  for (const std::string& path : paths) batch.Convert(path, options);
  batch.Finish();
  outcomes = batch.outcomes();
}

// The content of the files converted at one time stays under this, so that
// many jobs over large files cannot take all memory; a larger file runs alone.
constexpr std::int64_t kMemoryBudget = std::int64_t{1} << 30;

// A run this long, or longer, shows its progress.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

struct Intake {
  const CliOptions& options;
  ParallelRunner& runner;
  FolderIdentities folders;
};

void AddFile(Intake& intake, const std::string& path) {
  ConversionKeys keys =
      KeysFor(path, OutputPathFor(path, intake.options.overwrite), intake.folders);
  intake.runner.Add(path, std::move(keys.keys), keys.input_size);
}

// A path as given: a file always, a folder walked with -r; anything else
// goes to the core, which says why it cannot be converted.
void TakePath(Intake& intake, const std::string& path) {
  if (intake.options.recursive && IsFolder(path)) {
    for (WalkedPath& walked : WalkFolder(path, intake.options.includes)) {
      if (walked.unreadable_folder) {
        intake.runner.AddUnreadableFolder(std::move(walked.path));
      } else {
        AddFile(intake, walked.path);
      }
    }
    return;
  }
  AddFile(intake, path);
}

// Feeds the runner in input order while the first files are converted: a
// long list from standard input starts at once.
void Produce(Intake& intake) {
  for (const std::string& path : intake.options.paths) {
    if (path != "-") {
      TakePath(intake, path);
      continue;
    }
    NulSeparatedReader reader;
    std::string next;
    while (NextPath(reader, next)) TakePath(intake, next);
    if (reader.failed) intake.runner.AddUnreadableFolder("-");
  }
  intake.runner.Close();
}

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = ParseCommandLine(args, DefaultJobs());
  if (parsed.status == ParseStatus::kDone) {
    WriteText(Stream::kOut, parsed.text);
    return 0;
  }
  if (parsed.status == ParseStatus::kUsageError) {
    WriteText(Stream::kErr, parsed.text);
    return 2;
  }
  const CliOptions& options = parsed.options;
  if (options.filter) return RunFilter(options.filter_input);
  CatchInterruptions();

  ParallelRunner runner(options.jobs, ConversionOptions{options.overwrite, options.dry_run},
                        ConvertAsOneBatch, kMemoryBudget);
  Intake intake{options, runner, {}};
  std::thread producer([&intake] { Produce(intake); });

  const auto start = std::chrono::steady_clock::now();
  const bool may_show_progress = !options.quiet && IsTerminal(Stream::kErr);
  ProgressLine progress;
  auto next_draw = start + kProgressAfter;
  const OutputChoice output =
      ChooseOutput(options, IsTerminal(Stream::kOut), IsTerminal(Stream::kErr));
  Tally tally;
  bool interrupted = false;
  bool output_failed = false;
  // Standard output failing ends the run (see WriteText): the rest of the
  // reports could reach nobody.
  const auto print = [&](const Printed& printed) {
    std::string reason;
    if (!output_failed && !WriteText(Stream::kOut, printed.out, &reason)) {
      output_failed = true;
      runner.StopStarting();
      WriteText(Stream::kErr, OutputFailedLine(reason));
    }
    WriteText(Stream::kErr, printed.err);
  };
  while (true) {
    Report report;
    if (!interrupted && Interrupted()) {
      interrupted = true;
      runner.StopStarting();
    }
    const ParallelRunner::Next next = runner.WaitNext(kProgressEvery, report);
    if (next == ParallelRunner::Next::kEnd) break;
    if (next == ParallelRunner::Next::kReport) {
      const Printed printed = PrintReport(output, tally, report);
      if (MustEraseProgress(output, printed)) EraseProgress(progress);
      print(printed);
    }
    const auto now = std::chrono::steady_clock::now();
    if (may_show_progress && now >= next_draw) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      DrawProgress(progress, ProgressText(runner.CurrentProgress(), seconds), TerminalWidth());
      next_draw = now + kProgressEvery;
    }
  }
  if (interrupted) {
    EraseProgress(progress);
    const Progress left = runner.CurrentProgress();
    WriteText(Stream::kErr, "pagewash-cli: interrupted; " +
                                std::to_string(left.files_total - left.files_done) +
                                " files found so far were not converted\n");
    print(PrintSummary(output, tally));
    // The reading of paths may wait on standard input for ever; nothing is
    // under way any more that an abrupt end could cut short.
    std::_Exit(130);
  }
  if (output_failed) {
    EraseProgress(progress);
    print(PrintSummary(output, tally));
    // As after an interruption: what was started has ended, and the reading
    // of paths may still wait on standard input.
    std::_Exit(2);
  }
  producer.join();
  EraseProgress(progress);
  print(PrintSummary(output, tally));
  return output_failed ? 2 : ExitStatus(output, tally);
}

}  // namespace pagewash::cli
