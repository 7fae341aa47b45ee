#include "core/files/linux/flush_linux.h"

#include "core/files/layer_seam.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#ifdef PAGEWASH_HAVE_LIBURING
#include <liburing.h>
#endif

namespace pagewash::file_io {
namespace {

// A flush cut short by a signal (FUSE, network file systems) is simply made
// again: the data it was pushing is still there to push, or is on the device.
int FlushOne(int file) {
  while (::fsync(file) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void FlushOneByOne(const int* files, std::size_t count, int* errors) {
  for (std::size_t i = 0; i < count; ++i) errors[i] = FlushOne(files[i]);
}

// A few threads and the caller take the next file from a shared counter.
// Threads that cannot be started are done without; with none, the caller
// does them all.
FlushWay FlushInThreads(const int* files, std::size_t count, int* errors) {
  constexpr std::size_t kMostThreads = 4;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      errors[i] = FlushOne(files[i]);
    }
  };
  std::vector<std::thread> threads;
  const std::size_t wanted = std::min(kMostThreads, count > 0 ? count - 1 : 0);
  try {
    threads.reserve(wanted);
    for (std::size_t t = 0; t < wanted; ++t) threads.emplace_back(work);
  } catch (const std::exception&) {
    // Out of threads or memory: those started, and this one, go on.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  return threads.empty() ? FlushWay::kOneByOne : FlushWay::kThreadPool;
}

#ifdef PAGEWASH_HAVE_LIBURING

// One ring per thread, made at its first flush and kept for the next ones.
class ThreadRing {
 public:
  // As many flushes as one submission holds; a batch flushes at most 64
  // at once.
  static constexpr unsigned kEntries = 64;

  ~ThreadRing() { Close(); }

  // The ring, or nullptr where io_uring cannot be had.
  io_uring* Get() {
    if (open_) return &ring_;
    if (refused_) return nullptr;
    const int made = io_uring_queue_init(kEntries, &ring_, 0);
    if (made == 0) {
      open_ = true;
      return &ring_;
    }
    // Out of descriptors or memory may pass; anything else (seccomp,
    // kernel.io_uring_disabled, a kernel without io_uring) stays so.
    if (made != -EMFILE && made != -ENFILE && made != -ENOMEM) refused_ = true;
    return nullptr;
  }

  // Drops a ring whose state is no longer known, with whatever completions
  // it still holds; the next flush makes a new one.
  void Close() {
    if (open_) io_uring_queue_exit(&ring_);
    open_ = false;
  }

 private:
  io_uring ring_{};
  bool open_ = false;
  bool refused_ = false;
};

thread_local ThreadRing thread_ring;

// Submits the flushes of files[0..count), count <= kEntries, and collects
// each one's result. False when the ring failed on the way: then every file
// whose result did not come back is flushed here, one by one, and the ring
// is dropped.
bool FlushOnRing(io_uring* ring, const int* files, std::size_t count, int* errors) {
  bool done[ThreadRing::kEntries] = {};
  std::size_t prepared = 0;
  for (; prepared < count; ++prepared) {
    io_uring_sqe* entry = io_uring_get_sqe(ring);
    if (entry == nullptr) break;  // cannot happen with count <= kEntries
    io_uring_prep_fsync(entry, files[prepared], 0);
    io_uring_sqe_set_data64(entry, prepared);
  }
  int submitted = prepared == count ? io_uring_submit(ring) : -EBUSY;
  bool whole = submitted == static_cast<int>(count);
  // Those submitted come back, whatever happens to the rest.
  for (int reaped = 0; reaped < std::max(submitted, 0); ++reaped) {
    io_uring_cqe* completion = nullptr;
    int waited;
    do {
      waited = io_uring_wait_cqe(ring, &completion);
    } while (waited == -EINTR);
    if (waited != 0) {
      whole = false;
      break;
    }
    const std::size_t i = static_cast<std::size_t>(io_uring_cqe_get_data64(completion));
    const int result = completion->res;
    io_uring_cqe_seen(ring, completion);
    if (i >= count) continue;
    errors[i] = result == -EINTR ? FlushOne(files[i]) : (result < 0 ? -result : 0);
    done[i] = true;
  }
  if (whole) return true;
  for (std::size_t i = 0; i < count; ++i) {
    if (!done[i]) errors[i] = FlushOne(files[i]);
  }
  return false;
}

bool FlushSubmittedTogether(const int* files, std::size_t count, int* errors) {
  io_uring* ring = thread_ring.Get();
  if (ring == nullptr) return false;
  for (std::size_t start = 0; start < count; start += ThreadRing::kEntries) {
    const std::size_t part = std::min<std::size_t>(ThreadRing::kEntries, count - start);
    if (!FlushOnRing(ring, files + start, part, errors + start)) {
      thread_ring.Close();
      // The part is flushed; the rest take the next way.
      const std::size_t rest = start + part;
      if (rest < count) FlushInThreads(files + rest, count - rest, errors + rest);
      return true;
    }
  }
  return true;
}

#endif  // PAGEWASH_HAVE_LIBURING

}  // namespace

FlushWay FlushEach(const int* files, std::size_t count, int* errors) {
  const FlushWay best = seam::BestFlushWay();
#ifdef PAGEWASH_HAVE_LIBURING
  if (best == FlushWay::kSubmittedTogether && count > 1 &&
      FlushSubmittedTogether(files, count, errors)) {
    return FlushWay::kSubmittedTogether;
  }
#endif
  // One file gains nothing from a ring or a thread.
  if (best == FlushWay::kOneByOne || count <= 1) {
    FlushOneByOne(files, count, errors);
    return FlushWay::kOneByOne;
  }
  return FlushInThreads(files, count, errors);
}

}  // namespace pagewash::file_io
