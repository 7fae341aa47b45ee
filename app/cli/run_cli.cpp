#include "app/cli/run_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cli/args/cli_options.h"
#include "app/cli/runner/batch_conversion.h"
#include "app/cli/runner/conflict_keys.h"
#include "app/cli/runner/descriptor_share.h"
#include "app/cli/report/diff_text.h"
#include "app/cli/filter/filter.h"
#include "app/cli/walk/folder_listing.h"
#include "app/cli/runner/interruption.h"
#include "app/cli/args/path_list.h"
#include "app/cli/runner/parallel_runner.h"
#include "app/cli/walk/path_walk.h"
#include "app/cli/report/progress_line.h"
#include "app/cli/report/report_text.h"
#include "app/cli/report/run_output.h"
#include "app/cli/args/selection_texts.h"
#include "app/cli/base/error_text.h"
#include "app/cli/base/standard_streams.h"
#include "core/convert.h"
#include "core/files/file_size_limit.h"
#include "core/text/path.h"

namespace pagewash::cli {
namespace {

// A run this long, or longer, shows its progress.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Reports taken from the runner at once; few enough that a signal is seen
// soon after it came.
constexpr std::size_t kReportsAtOnce = 256;

// Entries go to the runner in groups of this many, so that the lock it
// shares with its workers is taken once per group, not once per file.
constexpr std::size_t kAddedAtOnce = 64;

struct Intake {
  const CliOptions& options;
  const WalkControls& controls;
  ParallelRunner& runner;
  std::FILE* list_file;  // --files-from FILE; null for standard input or none
  FolderIdentities folders;
  WalkSharing sharing;
  // One cache for each thread of a walk (see WalkSharing::prepare).
  std::vector<FolderIdentities> walk_folders;
  std::vector<Addition> pending;
  bool stopped = false;  // the runner takes no more
};

// Hands what is queued to the runner, which takes it once there is room.
void HandOverQueued(Intake& intake) {
  if (!intake.pending.empty() && !intake.runner.AddAll(intake.pending)) intake.stopped = true;
}

void Queue(Intake& intake, Addition&& addition) {
  intake.pending.push_back(std::move(addition));
  if (intake.pending.size() >= kAddedAtOnce) HandOverQueued(intake);
}

void QueueOther(Intake& intake, std::string path, const char* passed_over, int error = 0) {
  Addition addition;
  addition.job.path = std::move(path);
  addition.passed_over = passed_over;
  addition.unreadable_folder = passed_over == nullptr;
  addition.folder_error = error;
  Queue(intake, std::move(addition));
}

// A backup under --backup-dir goes to its path below that folder: two
// files whose paths name the same place there run one after the other, so
// that the first of them in input order keeps its backup there.
void AddBackupKey(const Intake& intake, const std::string& backup_path,
                  std::vector<ConflictKey>& keys) {
  if (intake.options.backup_dir.empty()) return;
  std::string place;
  for (std::size_t at = 0; at <= backup_path.size();) {
    std::size_t end = backup_path.find('/', at);
    if (end == std::string::npos) end = backup_path.size();
    const std::string_view part(backup_path.data() + at, end - at);
    if (!part.empty() && part != ".") place.append("/").append(part);
    at = end + 1;
  }
  keys.push_back(HashedKey(KeyKind::kBackupPath, place));
}

void AddFile(Intake& intake, const std::string& path) {
  ConversionKeys keys =
      KeysFor(path, OutputPathFor(path, intake.options.overwrite), intake.folders);
  FileJob job{path, nullptr, 0, std::string()};
  // A file named, or listed, has its path as given below the backup folder.
  if (!intake.options.backup_dir.empty()) job.backup_path = path;
  AddBackupKey(intake, job.backup_path, keys.keys);
  Queue(intake, Addition{std::move(job), std::move(keys.keys), keys.input_size});
}

// The runner's entry for a walked file: its keys asked relative to its
// open folder, on the thread that found it, with that thread's own cache.
Addition FileAddition(const Intake& intake, WalkStep& step, FolderIdentities& folders) {
  ConversionKeys keys = KeysInFolder(step.folder, step.path, step.name_start,
                                     intake.options.overwrite, folders);
  FileJob job{std::move(step.path), std::move(step.folder), step.name_start, std::string()};
  if (!intake.options.backup_dir.empty()) job.backup_path = std::move(step.relative);
  AddBackupKey(intake, job.backup_path, keys.keys);
  return Addition{std::move(job), std::move(keys.keys), keys.input_size};
}

// Folders in a row, walked as one walk whose folders are opened and listed
// ahead by helpers where the tree is wide; their entries still reach the
// runner in the walk's order.
void Walk(Intake& intake, const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  WalkSharing sharing = intake.sharing;
  sharing.prepare = [&intake](WalkStep& step, unsigned worker) {
    step.prepared =
        std::make_shared<Addition>(FileAddition(intake, step, intake.walk_folders[worker]));
  };
  WalkFolders(folders, intake.controls, sharing, [&intake](WalkStep&& step) {
    switch (step.kind) {
      case WalkStepKind::kUnreadableFolder:
        QueueOther(intake, std::move(step.path), nullptr, step.error);
        break;
      case WalkStepKind::kPassedOver:
        QueueOther(intake, std::move(step.path), step.reason);
        break;
      case WalkStepKind::kRefusedLink: {
        Addition addition;
        addition.job.path = std::move(step.path);
        addition.skipped = SkipReason::kUnsafeLink;
        Queue(intake, std::move(addition));
        break;
      }
      case WalkStepKind::kFile:
        Queue(intake, std::move(*static_cast<Addition*>(step.prepared.get())));
        break;
    }
    return !intake.stopped;
  });
}

// A path given as an argument: a file always, a folder walked with -r;
// anything else goes to the core, which says why it cannot be converted.
// Folders named one after another are gathered into `folders` and walked
// as one, before the next file.
void TakeNamed(Intake& intake, const std::string& path, std::vector<std::string>& folders) {
  if (intake.options.recursive && IsFolder(path)) {
    folders.push_back(path);
    return;
  }
  Walk(intake, folders);
  folders.clear();
  if (!intake.stopped) AddFile(intake, path);
}

// A path from a list: passed over by the walk's rules, or walked (a folder
// with -r), or converted by its path.
void TakeListed(Intake& intake, const std::string& path) {
  // Nothing may be looked up by the shorter name before a NUL byte; the
  // conversion reports that no file has this one.
  if (path.find('\0') != std::string::npos) return AddFile(intake, path);
  const EntryType type = TypeAtPath(path);
  const bool recursive = intake.options.recursive;
  if (const char* reason = PassedOverInList(type, path::FileNameOf(path), recursive)) {
    QueueOther(intake, path, reason);
  } else if (type != EntryType::kFolder && type != EntryType::kLinkToFolder &&
             IsBackupName(intake.controls, path::FileNameOf(path))) {
    QueueOther(intake, path, "a backup (its name ends in the backup suffix)");
  } else if (type == EntryType::kFolder || type == EntryType::kLinkToFolder) {
    Walk(intake, {path});
  } else {
    AddFile(intake, path);
  }
}

void TakeList(Intake& intake, std::FILE* file) {
  PathListReader reader;
  reader.file = file;
  reader.separator = intake.options.nul_separated ? '\0' : '\n';
  std::string next;
  while (!intake.stopped) {
    // What is queued goes to the runner before a read that may wait: a
    // list that arrives slowly is converted as it arrives.
    if (reader.pending.find(reader.separator, reader.start) == std::string::npos) {
      HandOverQueued(intake);
    }
    if (intake.stopped || !NextPath(reader, next)) break;
    TakeListed(intake, next);
  }
  if (reader.failed && !intake.stopped) {
    QueueOther(intake, file ? intake.options.files_from : "-", nullptr);
  }
}

// Feeds the runner in input order while the first files are converted: a
// long list from standard input starts at once.
void Produce(Intake& intake) {
  std::vector<std::string> folders;
  for (const std::string& path : intake.options.paths) {
    if (intake.stopped) break;
    TakeNamed(intake, path, folders);
  }
  if (!intake.stopped) Walk(intake, folders);
  if (!intake.stopped && !intake.options.files_from.empty()) {
    TakeList(intake, intake.list_file);
  }
  HandOverQueued(intake);
  intake.runner.Close();
}

// Threads that open and list folders ahead of a walk: a few keep many
// workers fed, as each folder's listing costs far less than its files'
// conversions.
constexpr unsigned kMostWalkHelpers = 3;

// With one job the walk stays on one thread; with more, a few helpers,
// and as many folders made ready ahead as the open-file limit leaves room
// for beside the folders the runner holds.
WalkSharing WalkSharingFor(const RunShape& shape) {
  WalkSharing sharing;
  if (shape.jobs < 2) return sharing;
  sharing.helpers = std::min(shape.jobs - 1, kMostWalkHelpers);
  sharing.most_ahead = std::min<std::size_t>(shape.share.most_folders_held / 4, 16);
  return sharing;
}

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The --files-from list, opened before anything starts; null for standard
// input or no list. False with the message written when it cannot be read.
bool OpenList(const CliOptions& options, std::unique_ptr<std::FILE, CloseFile>& file) {
  if (options.files_from.empty() || options.files_from == "-") return true;
  file.reset(std::fopen(options.files_from.c_str(), "rb"));
  if (file) return true;
  WriteText(Stream::kErr, "pagewash-cli: " + options.files_from + ": cannot be read: " +
                              CLibraryErrorText(errno) + "\n");
  return false;
}

// A command line that asks for no conversion (help, version) or makes no
// sense: its text written, and the exit status. Nothing for a run.
std::optional<int> AnswerWithoutRunning(const ParsedCommandLine& parsed) {
  if (parsed.status == ParseStatus::kDone) {
    // Help cut short by a full disk must not pass for the whole text.
    std::string reason;
    if (WriteText(Stream::kOut, parsed.text, &reason)) return 0;
    WriteText(Stream::kErr, OutputFailedLine(reason));
    return 2;
  }
  if (parsed.status == ParseStatus::kUsageError) {
    WriteText(Stream::kErr, parsed.text);
    return 2;
  }
  return std::nullopt;
}

// The walk's controls and the --files-from list, before any file is taken;
// false, with the message written, when either cannot be had.
bool PrepareInputs(const CliOptions& options, WalkControls& controls,
                   std::unique_ptr<std::FILE, CloseFile>& list_file) {
  std::string problem;
  if (!MakeWalkControls(options, controls, problem)) {
    WriteText(Stream::kErr, "pagewash-cli: " + problem + "\n");
    return false;
  }
  return OpenList(options, list_file);
}

ConversionOptions ConversionOptionsFor(const CliOptions& options,
                                       const WalkControls& controls,
                                       const BlockSelection& selection) {
  ConversionOptions conversion;
  conversion.overwrite = options.overwrite;
  conversion.dry_run = options.dry_run;
  // An audit asks what would go, not whether this user could write it.
  conversion.content_only = options.check;
  conversion.diff = options.diff;
  // -w leaves a file with nothing to remove exactly as it is.
  conversion.keep_unchanged = options.overwrite;
  // A dry run whose --backup-dir is not there yet: the real run makes it,
  // and every name in it is free.
  conversion.backup.wanted =
      options.backup && (options.backup_dir.empty() || controls.backup_folder != nullptr);
  conversion.backup.suffix = options.backup_suffix;
  conversion.backup.under = controls.backup_folder;
  conversion.selection = &selection;
  // A diff of a chosen removal is made from the blocks it cut (their
  // extents); without a choice the kept ranges of the removal give it.
  conversion.list_blocks =
      options.blocks || options.json || (options.diff && SelectionInUse(selection));
  return conversion;
}

// The --backup-dir folder, opened (made where missing, unless the run
// only looks) before any file is taken; false, with the message written,
// when it cannot be had.
bool OpenBackupDir(const CliOptions& options, WalkControls& controls) {
  if (options.backup_dir.empty()) return true;
  const SkipReason opened =
      file_io::OpenBackupFolder(options.backup_dir, !options.dry_run, controls.backup_folder);
  if (opened != SkipReason::kNone) {
    // Something that is no folder stands at the name.
    const EntryType type = TypeAtPath(options.backup_dir);
    const bool no_folder = opened == SkipReason::kMissing && type != EntryType::kMissing &&
                           type != EntryType::kFolder && type != EntryType::kLinkToFolder;
    WriteText(Stream::kErr, "pagewash-cli: --backup-dir '" + options.backup_dir +
                                "' cannot be used: " +
                                (no_folder ? "not a folder" : SkipReasonText(opened)) + "\n");
    return false;
  }
  return true;
}

// What the run has printed so far, and whether standard output still takes it.
struct Reporter {
  OutputChoice output;
  ParallelRunner& runner;
  Tally tally;
  bool output_failed = false;
};

// Standard output failing ends the run (see WriteText): the rest of the
// reports could reach nobody. A pipe whose reader has gone ends it by
// SIGPIPE, without a word: nobody is left to read one.
void Print(Reporter& reporter, const Printed& printed) {
  std::string reason;
  if (!reporter.output_failed && !WriteText(Stream::kOut, printed.out, &reason)) {
    reporter.output_failed = true;
    reporter.runner.StopStarting();
    if (!IsClosedOutput(InterruptingSignal())) WriteText(Stream::kErr, OutputFailedLine(reason));
  }
  WriteText(Stream::kErr, printed.err);
}

// Prints the runner's reports as they come, with the progress line on a
// terminal, until the last; after a signal no further file starts.
void PrintReports(Reporter& reporter, bool may_show_progress) {
  ParallelRunner& runner = reporter.runner;
  const auto start = std::chrono::steady_clock::now();
  ProgressLine progress;
  auto next_draw = start + kProgressAfter;
  bool stopping = false;
  std::vector<Report> reports;
  while (true) {
    if (!stopping && InterruptingSignal() != 0) {
      stopping = true;
      runner.StopStarting();
    }
    reports.clear();
    const ParallelRunner::Next next = runner.WaitReports(kProgressEvery, reports, kReportsAtOnce);
    if (next == ParallelRunner::Next::kEnd) break;
    for (const Report& report : reports) {
      const Printed printed = PrintReport(reporter.output, reporter.tally, report);
      if (MustEraseProgress(reporter.output, printed)) EraseProgress(progress);
      Print(reporter, printed);
    }
    const auto now = std::chrono::steady_clock::now();
    if (may_show_progress && now >= next_draw) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      DrawProgress(progress, ProgressText(runner.CurrentProgress(), seconds), TerminalWidth());
      next_draw = now + kProgressEvery;
    }
  }
  EraseProgress(progress);
}

// After a signal: how many files found were not converted, the summary,
// and the end by that signal.
[[noreturn]] void EndBySignal(Reporter& reporter, int signal_number) {
  const Progress left = reporter.runner.CurrentProgress();
  // After a closed output pipe, nobody reads; a message would only be noise.
  reporter.tally.interrupted = true;
  reporter.tally.not_converted = left.files_total - left.files_done;
  if (!IsClosedOutput(signal_number)) {
    WriteText(Stream::kErr, "pagewash-cli: interrupted; " +
                                std::to_string(reporter.tally.not_converted) +
                                " files found so far were not converted\n");
  }
  Print(reporter, PrintSummary(reporter.output, reporter.tally));
  // The reading of paths may wait on standard input for ever; nothing is
  // under way any more that the end could cut short.
  DieBy(signal_number);
}

// Converts the files the options name, on many threads while they are
// still being found, and reports each; the exit status.
int ConvertFiles(const CliOptions& options, const BlockSelection& selection,
                 const WalkControls& controls, std::FILE* list_file) {
  // As many jobs and waiting results as the open-file limit leaves room for.
  const RunShape shape = ShapeForOpenFileLimit(options.jobs);
  ParallelRunner runner(shape.jobs, ConversionOptionsFor(options, controls, selection),
                        ConvertAsOneBatch, kContentBudget, shape.share);
  Intake intake{options, controls, runner, list_file, {}, WalkSharingFor(shape), {}, {}};
  intake.walk_folders.resize(intake.sharing.helpers + 1);
  std::thread producer([&intake] { Produce(intake); });

  Reporter reporter{ChooseOutput(options, IsTerminal(Stream::kOut), IsTerminal(Stream::kErr)),
                    runner, {}};
  reporter.output.colour = reporter.output.out_is_terminal && ColourAllowed();
  PrintReports(reporter, !options.quiet && IsTerminal(Stream::kErr));
  if (const int signal_number = InterruptingSignal(); signal_number != 0) {
    EndBySignal(reporter, signal_number);
  }
  if (reporter.output_failed) {
    Print(reporter, PrintSummary(reporter.output, reporter.tally));
    // As after a signal: the reading of paths may wait for ever, and
    // nothing is under way any more.
    std::_Exit(2);
  }
  producer.join();
  Print(reporter, PrintSummary(reporter.output, reporter.tally));
  return reporter.output_failed ? 2 : ExitStatus(reporter.output, reporter.tally);
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
  // A file too large for `ulimit -f` is skipped, and the run goes on; the
  // filter's output past it is a failed write, said as any other.
  KeepRunningPastFileSizeLimit();
  const ParsedCommandLine parsed = ParseCommandLine(args, DefaultJobs());
  if (const std::optional<int> status = AnswerWithoutRunning(parsed)) return *status;
  const CliOptions& options = parsed.options;
  // The texts that choose blocks, read before anything else: a file of
  // them that cannot be read is a usage error, as a mistyped TEXT would be.
  BlockSelection selection;
  if (std::string problem; !SelectionFor(options, selection, problem)) {
    WriteText(Stream::kErr, "pagewash-cli: " + problem + "\n");
    return 2;
  }
  if (options.filter) {
    return SelectionInUse(selection) ? RunSelectedFilter(options.filter_input, selection)
                                     : RunFilter(options.filter_input);
  }
  WalkControls controls;
  std::unique_ptr<std::FILE, CloseFile> list_file;
  if (!PrepareInputs(options, controls, list_file) || !OpenBackupDir(options, controls)) return 2;
  CatchInterruptions();
  return ConvertFiles(options, selection, controls, list_file.get());
}

}  // namespace pagewash::cli
