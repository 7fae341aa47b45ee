#pragma once

// A conversion for a ParallelRunner that waits, file by file, until the test
// lets it go on, so that the test decides what is still under way, or has
// finished, when the next entry comes; and a wait for a condition that
// gives up after a minute instead of hanging the test.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/runner/parallel_runner.h"

namespace pagewash::test_support {

struct ConversionGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> started;
  std::set<std::string> let_go;

  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
  std::size_t StartedNamed(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(started.begin(), started.end(),
                      [&](const std::string& path) { return path.rfind(prefix, 0) == 0; }));
  }
  void LetGo(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    let_go.insert(path);
    changed.notify_all();
  }
};

// The gate GatedConversion waits at: a runner takes a plain function.
inline ConversionGate* open_gate = nullptr;

inline void GatedConversion(const std::vector<cli::FileJob>& jobs, ConversionOptions,
                            std::vector<ConversionOutcome>& outcomes) {
  for (const cli::FileJob& job : jobs) {
    std::unique_lock<std::mutex> lock(open_gate->mutex);
    open_gate->started.push_back(job.path);
    open_gate->changed.notify_all();
    open_gate->changed.wait(lock, [&] { return open_gate->let_go.count(job.path) != 0; });
    outcomes.emplace_back();
  }
}

// Waits, up to a minute, for `done` to hold.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pagewash::test_support
