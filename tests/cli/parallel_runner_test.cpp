#include "app/cli/runner/parallel_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_batch.h"
#include "tests/support/conversion_gate.h"
#include "tests/support/runner_calls.h"

namespace pagewash::cli {
namespace {

using test_support::Add;
using test_support::AddPassedOver;
using test_support::AddUnreadableFolder;
using test_support::ConversionGate;
using test_support::GatedConversion;
using test_support::open_gate;
using test_support::WaitFor;
using test_support::WaitNext;

// What the fake conversion saw: paths are "<group>/<n>", and conversions of
// one group must never overlap.
struct Observed {
  std::mutex mutex;
  std::map<std::string, int> running_in_group;
  std::vector<std::string> started;
  int running = 0;
  int most_running = 0;
  std::size_t most_per_turn = 0;  // paths handed over in one call
  bool overlap = false;
};
Observed* observed = nullptr;

ConversionOutcome SlowConversionOf(const std::string& path) {
  const std::string group = path.substr(0, path.find('/'));
  {
    std::lock_guard<std::mutex> lock(observed->mutex);
    if (++observed->running_in_group[group] > 1) observed->overlap = true;
    observed->most_running = std::max(observed->most_running, ++observed->running);
    observed->started.push_back(path);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard<std::mutex> lock(observed->mutex);
    --observed->running_in_group[group];
    --observed->running;
  }
  ConversionOutcome outcome;
  outcome.blocks_removed = static_cast<std::int64_t>(path.size());
  return outcome;
}

void SlowConversion(const std::vector<FileJob>& jobs, ConversionOptions,
                    std::vector<ConversionOutcome>& outcomes) {
  {
    std::lock_guard<std::mutex> lock(observed->mutex);
    observed->most_per_turn = std::max(observed->most_per_turn, jobs.size());
  }
  for (const FileJob& job : jobs) outcomes.push_back(SlowConversionOf(job.path));
}

FileJob ByPath(std::string path) { return FileJob{std::move(path), nullptr, 0}; }

// Every report up to the end; a runner that never ends (an entry waiting
// for itself) fails the test after a minute instead of hanging it.
std::vector<Report> Drain(ParallelRunner& runner) {
  std::vector<Report> reports;
  Report report;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto next = WaitNext(runner, std::chrono::milliseconds(50), report);
    if (next == ParallelRunner::Next::kEnd) return reports;
    if (next == ParallelRunner::Next::kReport) reports.push_back(report);
  }
  ADD_FAILURE() << "no end after " << reports.size() << " reports";
  runner.StopStarting();
  return reports;
}

TEST(ParallelRunner, SharedKeysRunInInputOrderOthersSideBySide) {
  Observed seen;
  observed = &seen;
  std::vector<std::string> paths;
  {
    ParallelRunner runner(8, ConversionOptions{}, SlowConversion, std::int64_t{1} << 30);
    // 20 groups of 10; each group shares one key, every entry has its own too.
    for (int n = 0; n < 10; ++n) {
      for (int g = 0; g < 20; ++g) {
        paths.push_back("g" + std::to_string(g) + "/" + std::to_string(n));
        Add(runner, ByPath(paths.back()), {"group" + std::to_string(g), "own" + paths.back()}, 10);
      }
    }
    runner.Close();
    const std::vector<Report> reports = Drain(runner);
    ASSERT_EQ(reports.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(reports[i].path, paths[i]);
      EXPECT_EQ(reports[i].outcome.blocks_removed, static_cast<std::int64_t>(paths[i].size()));
    }
    EXPECT_EQ(runner.CurrentProgress().files_done, 200);
    EXPECT_EQ(runner.CurrentProgress().bytes_done, 2000);
  }
  EXPECT_FALSE(seen.overlap);
  EXPECT_GT(seen.most_running, 1);
  EXPECT_LE(seen.most_running, 8);
  // Ready files are handed over several at a time, within the bound.
  EXPECT_GT(seen.most_per_turn, 1u);
  EXPECT_LE(seen.most_per_turn, ParallelRunner::kMostPerTurn);
  // Within a group, starts follow input order.
  std::map<std::string, int> last;
  for (const std::string& path : seen.started) {
    const std::string group = path.substr(0, path.find('/'));
    const int n = std::stoi(path.substr(path.find('/') + 1));
    const auto before = last.find(group);
    EXPECT_TRUE(before == last.end() || before->second == n - 1) << path;
    last[group] = n;
  }
}

TEST(ParallelRunner, MemoryBudgetKeepsLargeFilesApart) {
  Observed seen;
  observed = &seen;
  ParallelRunner runner(8, ConversionOptions{}, SlowConversion, 1000);
  // Each is over half the budget: never two at once, but a file larger than
  // the whole budget still runs (alone).
  for (int i = 0; i < 12; ++i) Add(runner, ByPath("f" + std::to_string(i) + "/x"), {}, i == 5 ? 5000 : 600);
  runner.Close();
  EXPECT_EQ(Drain(runner).size(), 12u);
  EXPECT_EQ(seen.most_running, 1);
}

// Each conversion waits, up to a minute, until two have run side by side.
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most_running = 0;
};
Meeting* meeting = nullptr;

void ConversionThatWaitsForCompany(const std::vector<FileJob>& jobs, ConversionOptions,
                                   std::vector<ConversionOutcome>& outcomes) {
  std::unique_lock<std::mutex> lock(meeting->mutex);
  meeting->most_running = std::max(meeting->most_running, ++meeting->running);
  meeting->changed.notify_all();
  meeting->changed.wait_for(lock, std::chrono::minutes(1),
                            [] { return meeting->most_running >= 2; });
  --meeting->running;
  outcomes.resize(jobs.size());
}

TEST(ParallelRunner, FewLargeFilesAreSharedOutNotGrouped) {
  Meeting met;
  meeting = &met;
  ParallelRunner runner(4, ConversionOptions{}, ConversionThatWaitsForCompany, 1 << 30);
  for (int i = 0; i < 4; ++i) Add(runner, ByPath("big" + std::to_string(i)), {}, 50 << 20);
  runner.Close();
  EXPECT_EQ(Drain(runner).size(), 4u);
  EXPECT_GE(met.most_running, 2);
}

std::atomic<int> converter_calls{0};

void CountCalls(const std::vector<FileJob>& jobs, ConversionOptions,
                std::vector<ConversionOutcome>& outcomes) {
  ++converter_calls;
  outcomes.resize(jobs.size());
  for (ConversionOutcome& outcome : outcomes) {
    outcome.blocks_removed = static_cast<std::int64_t>(jobs.size());
  }
}

// Small cached files convert faster than a sleeping thread wakes: a group
// that arrives together goes to one worker whole, not one file to each.
TEST(ParallelRunner, SmallFilesThatArriveTogetherGoToOneWorker) {
  converter_calls = 0;
  ParallelRunner runner(8, ConversionOptions{}, CountCalls, 1 << 30);
  std::vector<Addition> additions;
  for (std::size_t i = 0; i < ParallelRunner::kWakeFor; ++i) {
    additions.push_back(Addition{ByPath("s" + std::to_string(i)), {}, 1000});
  }
  ASSERT_TRUE(runner.AddAll(additions));
  EXPECT_TRUE(additions.empty());
  runner.Close();
  const std::vector<Report> reports = Drain(runner);
  ASSERT_EQ(reports.size(), ParallelRunner::kWakeFor);
  EXPECT_EQ(converter_calls, 1);
  EXPECT_EQ(reports[0].outcome.blocks_removed, static_cast<std::int64_t>(ParallelRunner::kWakeFor));
}

// A turn is converted as one batch (ConvertAsOneBatch), which flushes a
// group of its results in the background while it converts the next
// group: a turn shorter than two groups flushes everything at its end,
// with no work beside it. One worker with many ready files takes longer turns.
TEST(ParallelRunner, OneWorkerTakesTurnsLongEnoughForFlushesToOverlapWork) {
  ParallelRunner runner(1, ConversionOptions{}, CountCalls, 1 << 30);
  std::vector<Addition> additions;
  for (int i = 0; i < 600; ++i) {
    additions.push_back(Addition{ByPath("p" + std::to_string(i)), {}, 20000});
  }
  // Added under one hold of the lock: the worker's first turn sees all of them.
  ASSERT_TRUE(runner.AddAll(additions));
  runner.Close();
  const std::vector<Report> reports = Drain(runner);
  ASSERT_EQ(reports.size(), 600u);
  EXPECT_GE(reports[0].outcome.blocks_removed,
            static_cast<std::int64_t>(ConversionBatch::kMostWaiting));
  EXPECT_LE(reports[0].outcome.blocks_removed,
            static_cast<std::int64_t>(ParallelRunner::kMostPerTurn));
}

TEST(ParallelRunner, UnreadableFolderIsReportedInItsPlace) {
  Observed seen;
  observed = &seen;
  ParallelRunner runner(4, ConversionOptions{}, SlowConversion, 1000);
  Add(runner, ByPath("a/1"), {"k"}, 1);
  AddUnreadableFolder(runner, "locked");
  Add(runner, ByPath("b/1"), {"k"}, 1);
  runner.Close();
  const std::vector<Report> reports = Drain(runner);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].path, "locked");
  EXPECT_TRUE(reports[1].unreadable_folder);
  EXPECT_FALSE(reports[0].unreadable_folder);
  EXPECT_EQ(reports[2].path, "b/1");
}

TEST(ParallelRunner, NothingAddedEndsAtOnce) {
  ParallelRunner runner(4, ConversionOptions{}, SlowConversion, 1000);
  runner.Close();
  EXPECT_TRUE(Drain(runner).empty());
}

TEST(ParallelRunner, AnEntryNeverWaitsForItself) {
  Observed seen;
  observed = &seen;
  // A "~" name that is a hard or symbolic link to its input gives the
  // input's identity twice; -j 1 has no other worker to hide a hang.
  for (unsigned jobs : {1u, 4u}) {
    ParallelRunner runner(jobs, ConversionOptions{}, SlowConversion, 1000);
    Add(runner, ByPath("a/1"), {"i1:2", "na.html", "i1:2", "n~a.html"}, 1);
    Add(runner, ByPath("b/1"), {"i1:3", "i1:3", "i1:3"}, 1);
    Add(runner, ByPath("a/2"), {"i1:2", "na.html"}, 1);  // still waits for the first
    runner.Close();
    const std::vector<Report> reports = Drain(runner);
    ASSERT_EQ(reports.size(), 3u) << jobs;
    EXPECT_EQ(reports[2].path, "a/2");
  }
  EXPECT_FALSE(seen.overlap);
}

TEST(ParallelRunner, PassedOverEntriesAreReportedInPlaceAndNotCounted) {
  Observed seen;
  observed = &seen;
  ParallelRunner runner(2, ConversionOptions{}, SlowConversion, 1000);
  Add(runner, ByPath("a/1"), {}, 5);
  AddPassedOver(runner, "a/link", "a link to a file");
  Add(runner, ByPath("b/1"), {}, 7);
  runner.Close();
  const std::vector<Report> reports = Drain(runner);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].passed_over, nullptr);
  EXPECT_STREQ(reports[1].passed_over, "a link to a file");
  EXPECT_EQ(reports[1].path, "a/link");
  EXPECT_EQ(reports[1].outcome.blocks_removed, 0);
  EXPECT_EQ(reports[2].outcome.blocks_removed, 3);
  EXPECT_EQ(runner.CurrentProgress().files_total, 2);
  EXPECT_EQ(seen.started.size(), 2u);
}

std::mutex folders_mutex;
std::map<std::string, const file_io::File*> folder_of_path;  // as the converter saw it

void RecordFolders(const std::vector<FileJob>& jobs, ConversionOptions,
                   std::vector<ConversionOutcome>& outcomes) {
  std::lock_guard<std::mutex> lock(folders_mutex);
  for (const FileJob& job : jobs) {
    folder_of_path[job.path] = job.folder.get();
    ConversionOutcome outcome;
    outcome.bytes_removed = static_cast<std::int64_t>(job.name_start);
    outcomes.push_back(outcome);
  }
}

TEST(ParallelRunner, WalkedFilesReachTheConverterWithTheirFolder) {
  const auto folder = std::make_shared<const file_io::File>();
  ParallelRunner runner(3, ConversionOptions{}, RecordFolders, 1000);
  Add(runner, FileJob{"d/x.html", folder, 2}, {}, 1);
  Add(runner, ByPath("y.html"), {}, 1);
  Add(runner, FileJob{"e/z.html", std::make_shared<const file_io::File>(), 2}, {}, 1);
  runner.Close();
  const std::vector<Report> reports = Drain(runner);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].outcome.bytes_removed, 2);
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    EXPECT_EQ(folder_of_path["d/x.html"], folder.get());
    EXPECT_EQ(folder_of_path["y.html"], nullptr);
  }
  // The runner let go of the folder once its file was converted (and a
  // later entry came from another folder).
  EXPECT_EQ(folder.use_count(), 1);
}

// The folder of each turn's first file, in the order the turns began; the
// first turn waits until a second one has begun, so that the two overlap.
struct TurnFolders {
  std::mutex mutex;
  std::condition_variable second_began;
  std::vector<const file_io::File*> first_of_turn;
};
TurnFolders* turn_folders = nullptr;

void ConversionThatWaitsForASecondTurn(const std::vector<FileJob>& jobs, ConversionOptions,
                                       std::vector<ConversionOutcome>& outcomes) {
  std::unique_lock<std::mutex> lock(turn_folders->mutex);
  turn_folders->first_of_turn.push_back(jobs.front().folder.get());
  if (turn_folders->first_of_turn.size() == 1) {
    turn_folders->second_began.wait_for(lock, std::chrono::seconds(30), [] {
      return turn_folders->first_of_turn.size() >= 2;
    });
  } else {
    turn_folders->second_began.notify_all();
  }
  outcomes.resize(jobs.size());
}

TEST(ParallelRunner, TwoTurnsAtOnceConvertInDifferentFolders) {
  // The renames of one folder's files wait for each other in the kernel: a
  // second worker starts on the next folder of the walk rather than on the
  // rest of the first one.
  TurnFolders seen;
  turn_folders = &seen;
  const auto first = std::make_shared<const file_io::File>();
  const auto second = std::make_shared<const file_io::File>();
  {
    ParallelRunner runner(2, ConversionOptions{}, ConversionThatWaitsForASecondTurn, 1 << 30);
    // More files in "a" than one turn takes, so that files of "a" are
    // still ready when the second worker comes.
    const std::size_t in_first = ParallelRunner::kMostPerTurn + 40;
    std::vector<Addition> additions;
    for (const auto& folder : {first, second}) {
      const std::string name = folder == first ? "a/" : "b/";
      for (std::size_t i = 0; i < (folder == first ? in_first : 40); ++i) {
        additions.push_back(
            Addition{FileJob{name + std::to_string(i) + ".html", folder, 2}, {}, 1});
      }
    }
    // All at once, so that the first worker finds every file ready.
    ASSERT_TRUE(runner.AddAll(additions));
    runner.Close();
    EXPECT_EQ(Drain(runner).size(), in_first + 40);
  }
  turn_folders = nullptr;
  // Which of the two workers reaches the test's lock first is the
  // scheduler's choice; what the runner decides is that the two turns
  // that overlap start in different folders, one in each.
  ASSERT_GE(seen.first_of_turn.size(), 2u);
  const std::set<const file_io::File*> overlapping(seen.first_of_turn.begin(),
                                                   seen.first_of_turn.begin() + 2);
  EXPECT_EQ(overlapping, (std::set<const file_io::File*>{first.get(), second.get()}));
}

TEST(ParallelRunner, EntriesSharingAKeyWaitForTheLastOneBefore) {
  // Three entries share a key: the third waits for the second, which waits
  // for the first, however many workers are free.
  ConversionGate seen;
  open_gate = &seen;
  {
    ParallelRunner runner(4, ConversionOptions{}, GatedConversion, 1 << 20);
    Add(runner, ByPath("first"), {"k"}, 1);
    Add(runner, ByPath("second"), {"k", "own2"}, 1);
    Add(runner, ByPath("third"), {"own3", "k"}, 1);
    runner.Close();
    EXPECT_TRUE(WaitFor([] { return open_gate->Started().size() == 1; }));
    // Given a moment, the others still wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(open_gate->Started(), std::vector<std::string>{"first"});
    open_gate->LetGo("first");
    EXPECT_TRUE(WaitFor([] { return open_gate->Started().size() == 2; }));
    EXPECT_EQ(open_gate->Started().back(), "second");
    // Given a moment, the third still waits for the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(open_gate->Started().size(), 2u);
    open_gate->LetGo("second");
    EXPECT_TRUE(WaitFor([] { return open_gate->Started().size() == 3; }));
    EXPECT_EQ(open_gate->Started().back(), "third");
    open_gate->LetGo("third");
    EXPECT_EQ(Drain(runner).size(), 3u);
  }
  open_gate = nullptr;
}

TEST(ParallelRunner, AnEntryAddedAfterItsKeysHolderFinishedRunsAtOnce) {
  // The holder is done but not yet reported (so still held): the newcomer
  // has nothing to wait for.
  ConversionGate seen;
  open_gate = &seen;
  {
    ParallelRunner runner(2, ConversionOptions{}, GatedConversion, 1 << 20);
    Add(runner, ByPath("holder"), {"k"}, 1);
    EXPECT_TRUE(WaitFor([] { return open_gate->Started().size() == 1; }));
    open_gate->LetGo("holder");
    EXPECT_TRUE(WaitFor([&] { return runner.CurrentProgress().files_done == 1; }));
    open_gate->LetGo("later");
    Add(runner, ByPath("later"), {"k"}, 1);
    runner.Close();
    EXPECT_EQ(Drain(runner).size(), 2u);
    EXPECT_EQ(open_gate->Started(), (std::vector<std::string>{"holder", "later"}));
  }
  open_gate = nullptr;
}

// The runner holds a bounded number of unreported entries, and of open
// folders among them: a walk of any size waits for room instead of growing.
// The number a path names, as its outcome: a report that came back with
// another entry's outcome, or with a stale one, shows at once.
void NumberedConversion(const std::vector<FileJob>& jobs, ConversionOptions,
                        std::vector<ConversionOutcome>& outcomes) {
  for (const FileJob& job : jobs) {
    ConversionOutcome outcome;
    outcome.bytes_removed = std::stoll(job.path);
    outcome.diff = job.path;
    outcomes.push_back(outcome);
  }
}

TEST(ParallelRunner, EntriesBeyondManyRoundsOfTheHeldBoundKeepTheirOwnReports) {
  // The entries' slots are reused round after round; every report must be
  // its own entry's, in input order, and keys shared across rounds must
  // still be waited for.
  const std::size_t count = 3 * ParallelRunner::kMostHeld + 7;
  ParallelRunner runner(4, ConversionOptions{}, NumberedConversion, 1 << 30);
  std::thread producer([&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (!Add(runner, ByPath(std::to_string(i)), {"k" + std::to_string(i % 5)}, 1)) return;
    }
    runner.Close();
  });
  const std::vector<Report> reports = Drain(runner);
  producer.join();
  ASSERT_EQ(reports.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(reports[i].path, std::to_string(i));
    ASSERT_EQ(reports[i].outcome.bytes_removed, static_cast<std::int64_t>(i));
    ASSERT_EQ(reports[i].outcome.diff, reports[i].path);
  }
}

TEST(ParallelRunner, AddWaitsForRoomAndStopWakesIt) {
  struct Row {
    const char* what;
    bool own_folder_each;  // every entry from a folder of its own
    std::size_t bound;
  };
  const Row rows[] = {
      {"entries", false, ParallelRunner::kMostHeld},
      {"open folders", true, ParallelRunner::kMostFoldersHeld},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ParallelRunner runner(4, ConversionOptions{}, RecordFolders, 1 << 20);
    std::atomic<std::size_t> added{0};
    std::atomic<bool> refused{false};
    std::thread producer([&] {
      const auto shared = std::make_shared<const file_io::File>();
      for (std::size_t i = 0; i < 3 * ParallelRunner::kMostHeld; ++i) {
        const auto folder = row.own_folder_each ? std::make_shared<const file_io::File>() : shared;
        if (!Add(runner, FileJob{"f" + std::to_string(i), folder, 0}, {}, 1)) {
          refused = true;
          return;
        }
        ++added;
      }
    });
    // Nothing is reported yet: once all that was taken is converted, the
    // producer is still waiting at the bound.
    const bool at_bound = WaitFor([&] {
      const Progress p = runner.CurrentProgress();
      return p.files_done == p.files_total && added == row.bound;
    });
    EXPECT_TRUE(at_bound) << added;
    if (!at_bound) {
      runner.StopStarting();
      producer.join();
      continue;
    }
    EXPECT_EQ(runner.CurrentProgress().files_total, static_cast<std::int64_t>(row.bound));
    // Reports make room: the producer goes on.
    Report report;
    for (std::size_t i = 0; i < row.bound; ++i) {
      EXPECT_EQ(WaitNext(runner, std::chrono::minutes(1), report), ParallelRunner::Next::kReport);
    }
    EXPECT_TRUE(WaitFor([&] { return added > row.bound; }));
    // Stopping wakes a waiting Add, which then adds nothing.
    runner.StopStarting();
    producer.join();
    EXPECT_TRUE(refused);
    EXPECT_LT(added, 3 * ParallelRunner::kMostHeld);
    // What was converted is still reported, then the end.
    std::int64_t reported = static_cast<std::int64_t>(row.bound);
    while (WaitNext(runner, std::chrono::minutes(1), report) == ParallelRunner::Next::kReport) {
      ++reported;
    }
    EXPECT_EQ(reported, runner.CurrentProgress().files_done);
  }
}

}  // namespace
}  // namespace pagewash::cli
