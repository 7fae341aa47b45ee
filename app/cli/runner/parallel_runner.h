#pragma once

// Converts files on several threads while their reports come out in input
// order. Conversions that share a key (see conflict_keys.h) run one after
// the other in the order they were added; all others run side by side.
// The runner holds a bounded number of entries: AddAll waits for room, so a
// walk of any size streams through in constant memory.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/cli/runner/conflict_key.h"
#include "app/cli/runner/run_records.h"
#include "core/convert.h"
#include "core/files/file_io.h"

namespace pagewash::cli {

// One file to convert. A file met in a walk carries its folder's open
// handle and is converted by its name in that folder, so that its path is
// never resolved again; any other is converted by its path (folder null).
struct FileJob {
  std::string path;                              // as reported
  std::shared_ptr<const file_io::File> folder;  // null: by path
  std::size_t name_start = 0;                    // where the name begins in `path`
  std::string backup_path{};  // with --backup-dir: its path below the backup folder
  // This file's own choice where the files of one run differ (a drop reads
  // the checkbox for each file); unset, the run's options choose.
  std::optional<bool> overwrite{};
};

// One entry for AddAll: a file to convert, or an entry passed over
// (`passed_over` set), or a walk's folder that could not be read, or a
// named folder skipped before its walk (`skipped` set).
struct Addition {
  FileJob job;
  std::vector<ConflictKey> keys;  // see conflict_keys.h
  std::int64_t size = 0;
  const char* passed_over = nullptr;
  bool unreadable_folder = false;
  int folder_error = 0;
  SkipReason skipped = SkipReason::kNone;
};

// Converts `jobs` one after the other as one batch; outcomes[i] is what
// happened to jobs[i].
using Converter = void (*)(const std::vector<FileJob>& jobs, ConversionOptions options,
                           std::vector<ConversionOutcome>& outcomes);

class ParallelRunner {
 public:
  // A worker takes up to this many ready files at once, so that their
  // flushes to the disk are shared, and so that a turn holds several of
  // the groups that ConvertAsOneBatch's batch flushes in the background
  // while it converts the next (groups of 64): a shorter turn waits for all
  // its flushes at its end. Fewer when there is less to share out, and
  // fewer with many workers: each waiting result holds a file open, and all
  // workers together stay well under the usual limit of 1024.
  static constexpr std::size_t kMostPerTurn = 256;
  // Entries added and not yet reported. Enough to keep every worker fed
  // with whole turns, small enough that a report's few hundred bytes each
  // add up to a few MB at most.
  static constexpr std::size_t kMostHeld = 4096;
  // Runs of entries from different open folders among them: each run holds
  // its folder open until its files are converted.
  static constexpr std::size_t kMostFoldersHeld = DescriptorShare().most_folders_held;
  // A sleeping worker is woken for this many ready files, or for one when
  // no worker is busy: handing files over one by one costs more in waking
  // threads than the conversion of a small cached file takes.
  static constexpr std::size_t kWakeFor = 8;
  // A group of files that together hold at most this much is small enough
  // to go to one worker whole.
  static constexpr std::int64_t kSmallGroupBytes = 256 << 10;

  // `memory_budget`: the sizes of the files being converted at once stay
  // under it, unless a single file is larger, which then runs alone.
  ParallelRunner(unsigned jobs, ConversionOptions options, Converter convert,
                 std::int64_t memory_budget, DescriptorShare share = DescriptorShare());
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;
  // Waits for the conversions that have started; the rest are dropped.
  ~ParallelRunner();

  // All of `additions` in order, each waiting while the runner holds as
  // many entries as it may, taking the lock once for all that there is room
  // for; empties it. False once StopStarting was called, with the rest not
  // added: the caller should add no more.
  bool AddAll(std::vector<Addition>& additions);
  // No more will be added.
  void Close();
  // Starts no further conversion; those under way run to their end, and
  // WaitReports reports every entry that is done, then ends.
  void StopStarting();

  enum class Next { kReport, kTimeout, kEnd };
  // Every report that is done in input order, up to `most` of them,
  // appended to `reports`; kReport when there was one at least, kEnd after
  // the last.
  Next WaitReports(std::chrono::milliseconds timeout, std::vector<Report>& reports,
                   std::size_t most);
  Progress CurrentProgress();

 private:
  // A slot of the ring: reused, lists and all, by the entry kMostHeld
  // later, so that an entry allocates and frees nothing under the lock.
  struct Entry {
    Report report;  // its path is the job's until the conversion is done
    FileJob job;
    std::vector<ConflictKey> keys;
    std::int64_t size = 0;
    std::size_t waiting_for = 0;  // earlier entries sharing a key, not yet done
    std::vector<std::uint64_t> dependents;
    bool started = false;
    bool done = false;
    bool starts_folder_run = false;
  };

  Entry& At(std::uint64_t index) { return entries_[index % kMostHeld]; }
  Entry& Front() { return At(first_); }
  std::size_t Held() const { return static_cast<std::size_t>(added_ - first_); }
  // The slot of the next entry, emptied; counts it as added.
  Entry& Append();
  // Waits for room; false when stopping.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock, bool opens_folder_run);
  bool AddLocked(std::unique_lock<std::mutex>& lock, Addition& addition);
  void AddFileLocked(Addition& addition, bool opens_folder_run);
  void PopFront();
  void MakeReady(std::uint64_t index);
  void WakeWorkerIfWorthIt();
  // With the lock held and a file ready: takes this worker's turn of ready
  // files into `taken` (their indices) and `jobs`, counts them as running
  // and their open folders (`folders`) as busy, and returns their bytes.
  std::int64_t TakeTurn(std::vector<std::uint64_t>& taken, std::vector<FileJob>& jobs,
                        std::vector<const file_io::File*>& folders);
  // Where a turn starts: the first ready file whose folder no worker
  // converts in, among the first few ready; else the first ready.
  std::set<std::uint64_t>::iterator TurnStart();
  void Work();
  void Finish(std::uint64_t index, ConversionOutcome&& outcome, std::string&& path);

  const ConversionOptions options_;
  const Converter convert_;
  const std::int64_t memory_budget_;
  const DescriptorShare share_;
  const unsigned jobs_;

  std::mutex mutex_;
  std::condition_variable work_;     // workers: files are ready, or the end
  std::condition_variable reports_;  // WaitReports: the first entry is done, or the end
  std::condition_variable room_;     // AddAll: entries were reported
  // A ring of kMostHeld slots: entry i at i % kMostHeld, from first_ (the
  // oldest not reported) to added_.
  std::vector<Entry> entries_;
  std::uint64_t first_ = 0;
  std::uint64_t added_ = 0;
  // In input order, so that reports in input order come out early.
  std::set<std::uint64_t> ready_;
  // The open folders that workers convert in now, with how many workers
  // each: a turn starts in another folder where one is ready, for the
  // renames of one folder's files wait for each other in the kernel.
  std::unordered_map<const file_io::File*, unsigned> busy_folders_;
  std::unordered_map<ConflictKey, std::uint64_t, ConflictKeyHash> last_with_key_;
  // The folder of the last entry added, held so that its address cannot be
  // taken by another folder opened later.
  std::shared_ptr<const file_io::File> last_folder_;
  std::size_t folder_runs_held_ = 0;
  std::size_t running_ = 0;
  std::size_t idle_workers_ = 0;
  bool room_wanted_ = false;  // an AddAll waits for room
  std::int64_t running_bytes_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  bool stop_starting_ = false;
  Progress progress_;
  std::vector<std::thread> workers_;
};

}  // namespace pagewash::cli
