#pragma once

// One thread that flushes a batch of new files to the storage device while
// the thread that wrote them goes on with the next ones.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "core/files/file_io.h"
#include "core/outcome.h"

namespace pagewash {

class BackgroundFlush {
 public:
  BackgroundFlush() = default;
  // Waits for a flush under way, then ends the thread.
  ~BackgroundFlush();
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Flushes batch[0..count) as file_io::FlushReplacements would, results
  // in `results`, in the thread; both arrays and the replacements must stay
  // as they are until Wait has returned. At most one flush is under way:
  // Start waits for the one before. Where no thread can be had, the flush
  // is made here, before Start returns.
  void Start(file_io::Replacement* const* batch, std::size_t count, SkipReason* results);

  // True when the flush started last has finished (also when none was).
  bool Done();

  // Returns once the flush started last has finished.
  void Wait();

 private:
  void Run();
  bool StartThread();

  std::mutex mutex_;
  std::condition_variable changed_;
  file_io::Replacement* const* batch_ = nullptr;
  std::size_t count_ = 0;
  SkipReason* results_ = nullptr;
  bool pending_ = false;  // a flush handed over and not yet finished
  bool ending_ = false;
  bool no_thread_ = false;  // one could not be started: flushes are made in Start
  std::thread thread_;
};

}  // namespace pagewash
