/*
 * Worker threads and the caller's thread share one table of entries, guarded by mutex_, and all
 * sleep on changed_. Add links a file to unfinished earlier ones with the same keys, and its index
 * enters ready_ once none is left. Work takes the lowest ready indexes, converts them with the
 * mutex released and passes each outcome to Finish, which frees the dependents. WaitNext removes
 * entries from the front only, so a finished file waits there until those before it are reported.
 */
#include "app/cli/parallel_runner.h"

#include <algorithm>

namespace pagewash::cli {

ParallelRunner::ParallelRunner(unsigned jobs, ConversionOptions options, Converter convert,
                               std::int64_t memory_budget)
    : options_(options),
      convert_(convert),
      memory_budget_(memory_budget),
      jobs_(std::max(jobs, 1u)) {
  workers_.reserve(jobs_);
  // Threads start in the body, when every member that Work reads has been initialised.
  for (unsigned i = 0; i < jobs_; ++i) workers_.emplace_back([this] { Work(); });
}

ParallelRunner::~ParallelRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined with the mutex released, since a worker needs it to see stopping_ or to record its last
  // batch.
  for (std::thread& worker : workers_) worker.join();
}

void ParallelRunner::Add(std::string path, std::vector<std::string> keys, std::int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t index = added_++;
  entries_.emplace_back();
  Entry& entry = entries_.back();
  entry.report.path = std::move(path);
  entry.size = size;
  std::vector<std::uint64_t> earlier;
  for (const std::string& key : keys) {
    // The map holds the latest file for a key, so files chain: of 0, 1 and 2 sharing one key, 1
    // waits for 0 and 2 waits for 1 alone.
    auto [holder, fresh] = last_with_key_.try_emplace(key, index);
    if (fresh) continue;
    const std::uint64_t before = holder->second;
    holder->second = index;
    // An index below first_ has been reported and removed, so At must not be called with it.
    if (before >= first_ && !At(before).done) earlier.push_back(before);
  }
  std::sort(earlier.begin(), earlier.end());
  earlier.erase(std::unique(earlier.begin(), earlier.end()), earlier.end());
  for (std::uint64_t before : earlier) At(before).dependents.push_back(index);
  entry.waiting_for = earlier.size();
  entry.keys = std::move(keys);
  progress_.files_total += 1;
  progress_.bytes_total += size;
  if (entry.waiting_for == 0) {
    ready_.push(index);
    changed_.notify_all();
  }
}

void ParallelRunner::AddUnreadableFolder(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++added_;
  entries_.emplace_back();
  Entry& entry = entries_.back();
  entry.report.path = std::move(path);
  entry.report.unreadable_folder = true;
  // Done from the start, so it never enters ready_ and no worker sees it.
  entry.done = true;
  progress_.files_total += 1;
  progress_.files_done += 1;
  changed_.notify_all();
}

void ParallelRunner::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void ParallelRunner::StopStarting() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_starting_ = true;
  changed_.notify_all();
}

void ParallelRunner::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Only the lowest ready file is weighed: with a budget of 100 and 60 running, a file of 50
    // waits. Once nothing runs, it starts whatever its size.
    const auto can_start = [this] {
      return !stop_starting_ && !ready_.empty() &&
             (running_ == 0 || running_bytes_ + At(ready_.top()).size <= memory_budget_);
    };
    changed_.wait(lock, [&] {
      return stopping_ || can_start() || (closed_ && ready_.empty() && running_ == 0);
    });
    if (stopping_ || !can_start()) return;
    // The lowest ready files, as many as this worker's share; each one's
    // content is in memory only while it is converted, but all of them
    // count against the budget until the batch is done.
    const std::size_t most = std::min(kMostPerTurn, kMostWaitingInAll / jobs_);
    // With 8 workers and 20 files ready, a share is 20 / 8 + 1 = 3. The lower bound of 1 matters
    // above 512 workers, where `most` comes to 0.
    const std::size_t share = std::max<std::size_t>(1, std::min(most, ready_.size() / jobs_ + 1));
    std::vector<std::uint64_t> taken;
    std::vector<std::string> paths;
    std::int64_t bytes = 0;
    do {
      const std::uint64_t index = ready_.top();
      ready_.pop();
      taken.push_back(index);
      paths.push_back(At(index).report.path);
      bytes += At(index).size;
      running_bytes_ += At(index).size;
    } while (taken.size() < share && !stop_starting_ && !ready_.empty() &&
             running_bytes_ + At(ready_.top()).size <= memory_budget_);
    ++running_;
    lock.unlock();
    std::vector<ConversionOutcome> outcomes;
    convert_(paths, options_, outcomes);
    // Gives every taken file an outcome even if the converter filled in fewer.
    outcomes.resize(paths.size());
    lock.lock();
    --running_;
    running_bytes_ -= bytes;
    for (std::size_t i = 0; i < taken.size(); ++i) Finish(taken[i], outcomes[i]);
  }
}

// Called with the mutex held. The entry is still in the table, because WaitNext removes none that
// is not done.
void ParallelRunner::Finish(std::uint64_t index, const ConversionOutcome& outcome) {
  Entry& entry = At(index);
  entry.report.outcome = outcome;
  entry.done = true;
  progress_.files_done += 1;
  progress_.bytes_done += entry.size;
  for (std::uint64_t later : entry.dependents) {
    if (--At(later).waiting_for == 0) ready_.push(later);
  }
  entry.dependents.clear();
  // Wakes all, since workers and WaitNext sleep on the same variable for different conditions.
  changed_.notify_all();
}

ParallelRunner::Next ParallelRunner::WaitNext(std::chrono::milliseconds timeout,
                                              Report& report) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto front_done = [this] { return !entries_.empty() && entries_.front().done; };
  const auto all_reported = [this] {
    return (closed_ && first_ == added_) || (stop_starting_ && running_ == 0);
  };
  if (!changed_.wait_for(lock, timeout, [&] { return front_done() || all_reported(); })) {
    return Next::kTimeout;
  }
  // A finished front entry goes out before the end is announced. After StopStarting, with 0 done,
  // 1 not started and 2 done, the caller gets 0 and then kEnd.
  if (!front_done()) return Next::kEnd;
  Entry& entry = entries_.front();
  for (const std::string& key : entry.keys) {
    const auto holder = last_with_key_.find(key);
    // A later file may have taken the key over, and its mark has to stay.
    if (holder != last_with_key_.end() && holder->second == first_) last_with_key_.erase(holder);
  }
  report = std::move(entry.report);
  entries_.pop_front();
  // Moves together with pop_front, because At subtracts first_ to find an entry's place.
  ++first_;
  return Next::kReport;
}

Progress ParallelRunner::CurrentProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

}  // namespace pagewash::cli
