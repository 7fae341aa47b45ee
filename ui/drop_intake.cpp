#include "ui/drop_intake.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "app/cli/runner/batch_conversion.h"
#include "app/cli/runner/conflict_keys.h"
#include "app/cli/runner/descriptor_share.h"
#include "app/cli/runner/parallel_runner.h"
#include "core/convert.h"
#include "core/files/file_size_limit.h"
#include "ui/drop_signals.h"

namespace pagewash {

bool AcceptsDrag(bool offers_file_list, PermittedEffects permitted) {
  return offers_file_list && permitted.copy;
}

DropEffect DropEffectFor(bool accepted, PermittedEffects permitted) {
  return accepted && permitted.copy ? DropEffect::kCopy : DropEffect::kNone;
}

DroppedFileList JoinDroppedPaths(const std::vector<std::string>& paths) {
  DroppedFileList list;
  for (const std::string& path : paths) {
    // Compares addresses and not text, so a path equal to the first still gets its separator: "a"
    // and "a" give "a\na".
    if (&path != &paths.front()) list += '\n';
    list += path;
  }
  return list;
}

// The views point into `list`, which must outlive them. "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> SplitDroppedFileList(std::string_view list) {
  std::vector<std::string_view> paths;
  if (list.empty()) return paths;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) {
      paths.push_back(list.substr(start));
      return paths;
    }
    paths.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// One drop fed to the runner from the window's thread, which takes the
// reports too: the runner holds at most kMostHeld entries and waits for
// room when full, and only this thread makes room, so a group is added
// only when the runner has room for all of it.
struct DropFeed {
  cli::ParallelRunner& runner;
  const EndingSignalsHeldForDrop& signals;
  cli::FolderIdentities folders;
  std::vector<cli::Addition> pending;
  std::vector<cli::Report> reports;  // taken and dropped: a drop reports nothing
  std::uint64_t added = 0;
  std::uint64_t reported = 0;
  bool stopped = false;  // an ending signal came: no further file starts
};

// Files are handed over in groups, so that the runner's lock is taken once
// per group rather than once per file.
constexpr std::size_t kAddedAtOnce = 64;
// How long a wait for results lasts before the signals are looked at again.
constexpr auto kSignalsLookedAtEvery = std::chrono::milliseconds(50);

// Waits up to `timeout` for the next results in drop order; false at the end.
bool TakeReports(DropFeed& feed, std::chrono::milliseconds timeout) {
  if (!feed.stopped && feed.signals.Pending()) {
    feed.stopped = true;
    feed.runner.StopStarting();
  }
  feed.reports.clear();
  const cli::ParallelRunner::Next next =
      feed.runner.WaitReports(timeout, feed.reports, cli::ParallelRunner::kMostHeld);
  feed.reported += feed.reports.size();
  return next != cli::ParallelRunner::Next::kEnd;
}

void AddPending(DropFeed& feed) {
  while (!feed.stopped &&
         feed.added - feed.reported + feed.pending.size() > cli::ParallelRunner::kMostHeld) {
    TakeReports(feed, kSignalsLookedAtEvery);
  }
  feed.added += feed.pending.size();
  if (feed.stopped || !feed.runner.AddAll(feed.pending)) feed.stopped = true;
  feed.pending.clear();
  // Results done meanwhile are taken at once, so that the runner's room
  // is free for the next group without a wait.
  TakeReports(feed, std::chrono::milliseconds(0));
}

void AddDroppedFile(DropFeed& feed, const std::string& path, bool overwrite) {
  cli::ConversionKeys keys = cli::KeysFor(path, OutputPathFor(path, overwrite), feed.folders);
  cli::Addition addition;
  addition.job.path = path;
  addition.job.overwrite = overwrite;
  addition.keys = std::move(keys.keys);
  addition.size = keys.input_size;
  feed.pending.push_back(std::move(addition));
  if (feed.pending.size() >= kAddedAtOnce) AddPending(feed);
}

// A thread for each core, but no more than the drop has paths: a drop of
// one file starts one.
unsigned JobsFor(const DroppedFileList& list) {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const auto paths = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
  return static_cast<unsigned>(std::min<std::size_t>(cores, paths));
}

}  // namespace

void ProcessDroppedFiles(const DroppedFileList& list,
                         OverwriteQuery is_overwrite_checked) {
  // A file too large for `ulimit -f` is skipped; the drop goes on.
  KeepRunningPastFileSizeLimit();
  const EndingSignalsHeldForDrop signals;
  // Converted side by side as pagewash-cli converts: two files that touch
  // a common file (a page and its "~" file dropped too, hard links) one
  // after the other in drop order, so that every result is the one of
  // converting the files one by one. The state of the checkbox is read for
  // each file in drop order as it is handed over; the window takes no input
  // until the drop is done, so no file could have read another state.
  const cli::RunShape shape = cli::ShapeForOpenFileLimit(JobsFor(list));
  cli::ParallelRunner runner(shape.jobs, ConversionOptions{}, cli::ConvertAsOneBatch,
                             cli::kContentBudget, shape.share);
  DropFeed feed{runner, signals, {}, {}, {}};
  ForEachDroppedPath(list, is_overwrite_checked,
                     [&feed](const std::string& path, bool overwrite) {
                       if (!feed.stopped) AddDroppedFile(feed, path, overwrite);
                     });
  if (!feed.stopped) AddPending(feed);
  runner.Close();
  while (TakeReports(feed, kSignalsLookedAtEvery)) {
  }
}

}  // namespace pagewash
