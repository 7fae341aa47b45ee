#include "core/background_flush.h"

#include "core/files/layer_seam.h"

#include <new>
#include <string>
#include <system_error>

#ifndef _WIN32
#include "core/files/linux/linux_util.h"
#endif

namespace pagewash {
namespace {

// Memory for the flush's own lists may run out; then each file is flushed
// on its own, which needs none, and still gets its own result.
void FlushBatch(file_io::Replacement* const* batch, std::size_t count, SkipReason* results) {
  try {
    file_io::FlushReplacements(batch, count, results);
  } catch (const std::bad_alloc&) {
    for (std::size_t i = 0; i < count; ++i) results[i] = file_io::FlushReplacement(*batch[i]);
  }
}

}  // namespace

BackgroundFlush::~BackgroundFlush() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool BackgroundFlush::StartThread() {
  if (thread_.joinable()) return true;
  if (no_thread_) return false;
  {
#ifndef _WIN32
    // The signals that end a program by default never land in this thread:
    // one sent while the writing thread names a new file and renames it
    // into place waits there until the step is done, and must not end the
    // process through this thread meanwhile. A new thread starts with the
    // mask of the one that makes it.
    const file_io::CatchableSignalsHeld held;
#endif
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;  // out of threads: the flushes are made by the caller
    }
  }
  return !no_thread_;
}

void BackgroundFlush::Start(file_io::Replacement* const* batch, std::size_t count,
                            SkipReason* results) {
  Wait();
  if (!StartThread()) {
    FlushBatch(batch, count, results);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_ = batch;
    count_ = count;
    results_ = results;
    pending_ = true;
  }
  changed_.notify_all();
}

bool BackgroundFlush::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pending_;
}

void BackgroundFlush::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
}

void BackgroundFlush::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return pending_ || ending_; });
    if (ending_) return;
    file_io::Replacement* const* batch = batch_;
    const std::size_t count = count_;
    SkipReason* results = results_;
    lock.unlock();
    file_io::seam::Reached(file_io::seam::Moment::kFlushInBackground, std::string());
    FlushBatch(batch, count, results);
    lock.lock();
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace pagewash
