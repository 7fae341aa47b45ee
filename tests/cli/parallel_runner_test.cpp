#include "app/cli/parallel_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pagewash::cli {
namespace {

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

void SlowConversion(const std::vector<std::string>& paths, ConversionOptions,
                    std::vector<ConversionOutcome>& outcomes) {
  {
    std::lock_guard<std::mutex> lock(observed->mutex);
    observed->most_per_turn = std::max(observed->most_per_turn, paths.size());
  }
  for (const std::string& path : paths) outcomes.push_back(SlowConversionOf(path));
}

std::vector<Report> Drain(ParallelRunner& runner) {
  std::vector<Report> reports;
  Report report;
  while (true) {
    const auto next = runner.WaitNext(std::chrono::milliseconds(50), report);
    if (next == ParallelRunner::Next::kEnd) return reports;
    if (next == ParallelRunner::Next::kReport) reports.push_back(report);
  }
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
        runner.Add(paths.back(), {"group" + std::to_string(g), "own" + paths.back()}, 10);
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
  for (int i = 0; i < 12; ++i) runner.Add("f" + std::to_string(i) + "/x", {}, i == 5 ? 5000 : 600);
  runner.Close();
  EXPECT_EQ(Drain(runner).size(), 12u);
  EXPECT_EQ(seen.most_running, 1);
}

TEST(ParallelRunner, UnreadableFolderIsReportedInItsPlace) {
  Observed seen;
  observed = &seen;
  ParallelRunner runner(4, ConversionOptions{}, SlowConversion, 1000);
  runner.Add("a/1", {"k"}, 1);
  runner.AddUnreadableFolder("locked");
  runner.Add("b/1", {"k"}, 1);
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

}  // namespace
}  // namespace pagewash::cli
