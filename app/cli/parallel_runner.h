#pragma once

// Converts files on several threads while their reports come out in input
// order. Conversions that share a key (see conflict_keys.h) run one after
// the other in the order they were added; all others run side by side.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/convert.h"

namespace pagewash::cli {

struct Report {
  std::string path;
  bool unreadable_folder = false;  // nothing was converted for it
  // Why an entry met in a walk or a list was passed over instead of
  // converted (not a file, a link in a walk, a "~" name, ...): shown with
  // -v, never a failure. Null for a file that was to be converted.
  const char* passed_over = nullptr;
  ConversionOutcome outcome;
};

struct Progress {
  std::int64_t files_done = 0, files_total = 0;
  std::int64_t bytes_done = 0, bytes_total = 0;
};

// Converts `paths` one after the other as one batch; outcomes[i] is what
// happened to paths[i].
using Converter = void (*)(const std::vector<std::string>& paths, ConversionOptions options,
                           std::vector<ConversionOutcome>& outcomes);

class ParallelRunner {
 public:
  // A worker takes up to this many ready files at once, so that their
  // flushes to the disk are shared; fewer when there is less to share out,
  // and fewer with many workers: each waiting result holds a file open, and
  // all workers together stay well under the usual limit of 1024.
  static constexpr std::size_t kMostPerTurn = 32;
  static constexpr std::size_t kMostWaitingInAll = 512;

  // `memory_budget`: the sizes of the files being converted at once stay
  // under it, unless a single file is larger, which then runs alone.
  ParallelRunner(unsigned jobs, ConversionOptions options, Converter convert,
                 std::int64_t memory_budget);
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;
  // Waits for the conversions that have started; the rest are dropped.
  ~ParallelRunner();

  void Add(std::string path, std::vector<std::string> keys, std::int64_t size);
  // A walk's folder that could not be read: reported in its place.
  void AddUnreadableFolder(std::string path);
  // No more will be added.
  void Close();
  // Starts no further conversion; those under way run to their end, and
  // WaitNext ends after the last report before the first one not started.
  void StopStarting();

  enum class Next { kReport, kTimeout, kEnd };
  // The next report in input order, once it is done; kEnd after the last.
  Next WaitNext(std::chrono::milliseconds timeout, Report& report);
  Progress CurrentProgress();

 private:
  struct Entry {
    Report report;
    std::vector<std::string> keys;
    std::int64_t size = 0;
    std::size_t waiting_for = 0;  // earlier entries sharing a key, not yet done
    std::vector<std::uint64_t> dependents;
    bool done = false;
  };
  struct LaterFirst {
    bool operator()(std::uint64_t a, std::uint64_t b) const { return a > b; }
  };

  Entry& At(std::uint64_t index) { return entries_[index - first_]; }
  void Work();
  void Finish(std::uint64_t index, const ConversionOutcome& outcome);

  const ConversionOptions options_;
  const Converter convert_;
  const std::int64_t memory_budget_;
  const unsigned jobs_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;  // from index first_ on; earlier ones are reported
  std::uint64_t first_ = 0;
  std::uint64_t added_ = 0;
  // Lowest index first, so that reports in input order come out early.
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, LaterFirst> ready_;
  std::unordered_map<std::string, std::uint64_t> last_with_key_;
  std::size_t running_ = 0;
  std::int64_t running_bytes_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  bool stop_starting_ = false;
  Progress progress_;
  std::vector<std::thread> workers_;
};

}  // namespace pagewash::cli
