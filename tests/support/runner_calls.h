#pragma once

// One-entry calls on a ParallelRunner for tests: the program adds in groups
// (AddAll) and takes reports in groups (WaitReports); a test that adds or
// waits for one entry at a time goes through the same two.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/runner/parallel_runner.h"

namespace pagewash::test_support {

// Keys named by texts, as a test names them: equal texts, equal keys.
inline std::vector<cli::ConflictKey> KeysNamed(const std::vector<std::string>& names) {
  std::vector<cli::ConflictKey> keys;
  for (const std::string& name : names) keys.push_back(cli::HashedKey(cli::KeyKind::kName, name));
  return keys;
}

inline bool Add(cli::ParallelRunner& runner, cli::FileJob job,
                const std::vector<std::string>& keys, std::int64_t size) {
  std::vector<cli::Addition> one;
  one.push_back(cli::Addition{std::move(job), KeysNamed(keys), size});
  return runner.AddAll(one);
}

// A walk's folder that could not be read: reported in its place.
inline bool AddUnreadableFolder(cli::ParallelRunner& runner, std::string path) {
  std::vector<cli::Addition> one(1);
  one.front().job.path = std::move(path);
  one.front().unreadable_folder = true;
  return runner.AddAll(one);
}

// An entry that is not converted, for `reason` (see Report::passed_over).
inline bool AddPassedOver(cli::ParallelRunner& runner, std::string path, const char* reason) {
  std::vector<cli::Addition> one(1);
  one.front().job.path = std::move(path);
  one.front().passed_over = reason;
  return runner.AddAll(one);
}

// The next report in input order, once it is done; kEnd after the last.
inline cli::ParallelRunner::Next WaitNext(cli::ParallelRunner& runner,
                                          std::chrono::milliseconds timeout,
                                          cli::Report& report) {
  std::vector<cli::Report> one;
  const cli::ParallelRunner::Next next = runner.WaitReports(timeout, one, 1);
  if (next == cli::ParallelRunner::Next::kReport) report = std::move(one.front());
  return next;
}

}  // namespace pagewash::test_support
