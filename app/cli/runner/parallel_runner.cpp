#include "app/cli/runner/parallel_runner.h"

#include <algorithm>

namespace pagewash::cli {

ParallelRunner::ParallelRunner(unsigned jobs, ConversionOptions options, Converter convert,
                               std::int64_t memory_budget, DescriptorShare share)
    : options_(options),
      convert_(convert),
      memory_budget_(memory_budget),
      share_{std::max<std::size_t>(share.most_waiting_in_all, 1),
             std::max<std::size_t>(share.most_folders_held, 1)},
      jobs_(std::max(jobs, 1u)),
      entries_(kMostHeld) {
  workers_.reserve(jobs_);
  for (unsigned i = 0; i < jobs_; ++i) workers_.emplace_back([this] { Work(); });
}

ParallelRunner::~ParallelRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stop_starting_ = true;
    last_folder_ = nullptr;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool ParallelRunner::WaitForRoom(std::unique_lock<std::mutex>& lock, bool opens_folder_run) {
  const auto room = [&] {
    return stop_starting_ || (Held() < kMostHeld &&
                              (!opens_folder_run || folder_runs_held_ < share_.most_folders_held));
  };
  if (!room()) {
    room_wanted_ = true;
    room_.wait(lock, room);
    room_wanted_ = false;
  }
  return !stop_starting_;
}

bool ParallelRunner::AddAll(std::vector<Addition>& additions) {
  bool added = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Addition& addition : additions) {
      if (!AddLocked(lock, addition)) {
        added = false;
        break;
      }
    }
  }
  // The folders of those not added close here, outside the lock.
  additions.clear();
  return added;
}

bool ParallelRunner::AddLocked(std::unique_lock<std::mutex>& lock, Addition& addition) {
  const bool is_file = !addition.passed_over && !addition.unreadable_folder &&
                       addition.skipped == SkipReason::kNone;
  const bool opens_folder_run =
      is_file && addition.job.folder && addition.job.folder != last_folder_;
  if (!WaitForRoom(lock, opens_folder_run)) return false;
  if (is_file) {
    AddFileLocked(addition, opens_folder_run);
    return true;
  }
  Entry& entry = Append();
  entry.report.path = std::move(addition.job.path);
  entry.report.passed_over = addition.passed_over;
  entry.report.unreadable_folder = addition.unreadable_folder;
  entry.report.folder_error = addition.folder_error;
  entry.report.outcome.skipped = addition.skipped;
  entry.started = true;
  entry.done = true;
  if (addition.unreadable_folder || addition.skipped != SkipReason::kNone) {
    progress_.files_total += 1;
    progress_.files_done += 1;
  }
  if (Held() == 1) reports_.notify_one();
  return true;
}

ParallelRunner::Entry& ParallelRunner::Append() {
  Entry& entry = At(added_++);
  // What the slot's last entry held was moved out when it was converted
  // and reported; its lists keep their room.
  entry.report = Report();
  entry.job = FileJob();
  entry.keys.clear();
  entry.size = 0;
  entry.waiting_for = 0;
  entry.dependents.clear();
  entry.started = false;
  entry.done = false;
  entry.starts_folder_run = false;
  return entry;
}

void ParallelRunner::AddFileLocked(Addition& addition, bool opens_folder_run) {
  const std::uint64_t index = added_;
  Entry& entry = Append();
  entry.job = std::move(addition.job);
  entry.size = addition.size;
  if (opens_folder_run) {
    entry.starts_folder_run = true;
    ++folder_runs_held_;
  }
  if (entry.job.folder) last_folder_ = entry.job.folder;
  // One key twice (a "~" name that is a link to its input has the input's
  // identity) must not make the entry wait for itself.
  std::vector<ConflictKey>& keys = addition.keys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint64_t> earlier;
  for (const ConflictKey& key : keys) {
    auto [holder, fresh] = last_with_key_.try_emplace(key, index);
    if (fresh) continue;
    const std::uint64_t before = holder->second;
    holder->second = index;
    if (before != index && before >= first_ && !At(before).done) earlier.push_back(before);
  }
  std::sort(earlier.begin(), earlier.end());
  earlier.erase(std::unique(earlier.begin(), earlier.end()), earlier.end());
  for (std::uint64_t before : earlier) At(before).dependents.push_back(index);
  entry.waiting_for = earlier.size();
  entry.keys.assign(keys.begin(), keys.end());
  progress_.files_total += 1;
  progress_.bytes_total += addition.size;
  if (entry.waiting_for == 0) MakeReady(index);
}

void ParallelRunner::MakeReady(std::uint64_t index) {
  ready_.insert(index);
  WakeWorkerIfWorthIt();
}

void ParallelRunner::WakeWorkerIfWorthIt() {
  if (idle_workers_ > 0 && !ready_.empty() &&
      (running_ == 0 || ready_.size() >= kWakeFor || closed_)) {
    work_.notify_one();
  }
}

void ParallelRunner::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  // What is ready now is all there will be until a conversion ends: no
  // worker may sleep on it waiting for a group to fill.
  work_.notify_all();
  reports_.notify_all();
}

void ParallelRunner::StopStarting() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_starting_ = true;
  work_.notify_all();
  reports_.notify_all();
  room_.notify_all();
}

std::set<std::uint64_t>::iterator ParallelRunner::TurnStart() {
  // Enough to reach past a folder of a few hundred files to the walk's
  // next one, little to look through under the lock (microseconds).
  constexpr std::size_t kLookAhead = 1024;
  std::size_t looked = 0;
  for (auto at = ready_.begin(); at != ready_.end() && looked < kLookAhead; ++at, ++looked) {
    const file_io::File* folder = At(*at).job.folder.get();
    if (folder == nullptr || busy_folders_.find(folder) == busy_folders_.end()) return at;
  }
  return ready_.begin();
}

std::int64_t ParallelRunner::TakeTurn(std::vector<std::uint64_t>& taken,
                                      std::vector<FileJob>& jobs,
                                      std::vector<const file_io::File*>& folders) {
  // The lowest ready files, as many as this worker's share, from the first
  // one in a folder that no other worker converts in; each one's content is
  // in memory only while it is converted, but all of them count against the
  // budget until the batch is done.
  // Small files beyond the share, up to a group of them: a worker woken for
  // a group takes the group, where waking another for each one would cost
  // more than converting it. Large files are shared out. Each file taken
  // waits, open, until the turn's end: never more than the descriptors
  // allow.
  const std::size_t most =
      std::max<std::size_t>(1, std::min(kMostPerTurn, share_.most_waiting_in_all / jobs_));
  const std::size_t share = std::min(most, ready_.size() / jobs_ + 1);
  auto next = TurnStart();
  const auto takes_more = [&](std::size_t count, std::int64_t bytes) {
    if (next == ready_.end() || running_bytes_ + At(*next).size > memory_budget_) return false;
    return count < share ||
           (count < std::min(kWakeFor, most) && bytes + At(*next).size <= kSmallGroupBytes);
  };
  std::int64_t bytes = 0;
  do {
    const std::uint64_t index = *next;
    next = ready_.erase(next);
    Entry& entry = At(index);
    entry.started = true;
    taken.push_back(index);
    if (const file_io::File* folder = entry.job.folder.get()) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
        ++busy_folders_[folder];
      }
    }
    jobs.push_back(std::move(entry.job));
    bytes += entry.size;
    running_bytes_ += entry.size;
  } while (takes_more(taken.size(), bytes));
  return bytes;
}

void ParallelRunner::Work() {
  // Kept from turn to turn, so that a turn allocates nothing under the lock.
  std::vector<std::uint64_t> taken;
  std::vector<FileJob> jobs;
  std::vector<const file_io::File*> folders;
  std::vector<ConversionOutcome> outcomes;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const auto can_start = [this] {
      return !stop_starting_ && !ready_.empty() &&
             (running_ == 0 || running_bytes_ + At(*ready_.begin()).size <= memory_budget_);
    };
    if (!can_start()) {
      ++idle_workers_;
      work_.wait(lock, [&] { return stopping_ || stop_starting_ || can_start(); });
      --idle_workers_;
    }
    if (stopping_ || !can_start()) {
      if (stopping_ || stop_starting_) return;
      continue;
    }
    taken.clear();
    jobs.clear();
    folders.clear();
    const std::int64_t bytes = TakeTurn(taken, jobs, folders);
    ++running_;
    // More ready than this worker took: another may start on them.
    WakeWorkerIfWorthIt();
    lock.unlock();
    outcomes.clear();
    convert_(jobs, options_, outcomes);
    outcomes.resize(jobs.size());
    // The folders are closed here, outside the lock, unless others hold them.
    for (FileJob& job : jobs) job.folder = nullptr;
    lock.lock();
    --running_;
    running_bytes_ -= bytes;
    for (const file_io::File* folder : folders) {
      const auto busy = busy_folders_.find(folder);
      if (--busy->second == 0) busy_folders_.erase(busy);
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
      Finish(taken[i], std::move(outcomes[i]), std::move(jobs[i].path));
    }
    if (Front().done || (stop_starting_ && running_ == 0) ||
        (closed_ && ready_.empty() && running_ == 0)) {
      reports_.notify_one();
    }
  }
}

void ParallelRunner::Finish(std::uint64_t index, ConversionOutcome&& outcome,
                            std::string&& path) {
  Entry& entry = At(index);
  entry.report.path = std::move(path);
  entry.report.outcome = std::move(outcome);
  entry.done = true;
  progress_.files_done += 1;
  progress_.bytes_done += entry.size;
  for (std::uint64_t later : entry.dependents) {
    if (--At(later).waiting_for == 0) MakeReady(later);
  }
  entry.dependents.clear();
}

ParallelRunner::Next ParallelRunner::WaitReports(std::chrono::milliseconds timeout,
                                                 std::vector<Report>& reports,
                                                 std::size_t most) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Once stopped and idle, entries that never started are dropped, so that
  // every one that was converted is still reported.
  const auto drop_unstarted = [this] {
    if (!stop_starting_ || running_ != 0) return;
    while (Held() > 0 && !Front().started) {
      if (Front().starts_folder_run) --folder_runs_held_;
      Front().job = FileJob();
      ++first_;
    }
  };
  const auto front_done = [this] { return Held() > 0 && Front().done; };
  const auto all_reported = [this] {
    return (closed_ && first_ == added_) || (stop_starting_ && running_ == 0 && Held() == 0);
  };
  if (!reports_.wait_for(lock, timeout, [&] {
        drop_unstarted();
        return front_done() || all_reported();
      })) {
    return Next::kTimeout;
  }
  if (!front_done()) return Next::kEnd;
  // The reports are moved out of their slots, not copied: what they hold
  // is freed by the caller, after the lock is given back.
  for (std::size_t taken = 0; taken < most && front_done(); ++taken) {
    reports.push_back(std::move(Front().report));
    PopFront();
    drop_unstarted();
  }
  // Room is given in steps of many entries, so that a waiting walk is not
  // woken for each one.
  if (room_wanted_ && Held() <= kMostHeld / 2 &&
      folder_runs_held_ <= share_.most_folders_held / 2) {
    room_.notify_all();
  }
  return Next::kReport;
}

void ParallelRunner::PopFront() {
  Entry& entry = Front();
  for (const ConflictKey& key : entry.keys) {
    const auto holder = last_with_key_.find(key);
    if (holder != last_with_key_.end() && holder->second == first_) last_with_key_.erase(holder);
  }
  if (entry.starts_folder_run) --folder_runs_held_;
  ++first_;
}

Progress ParallelRunner::CurrentProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

}  // namespace pagewash::cli
