// The file layer's seam with the switches of tests and benchmarks behind it.

#include "core/files/testing_hooks.h"

#include <algorithm>
#include <atomic>

#if defined(__linux__)
#include "core/files/linux/flush_linux.h"
#endif

namespace pagewash::file_io {
namespace {

// Bytes that may still be written before an injected failure; -1: none due.
std::atomic<std::int64_t> testing_write_budget{-1};

std::atomic<void (*)(seam::Moment, const std::string&)> testing_hook{nullptr};

#if defined(__linux__)
std::atomic<bool> testing_no_unnamed_files{false};

std::atomic<FlushWay> testing_best_flush_way{FlushWay::kSubmittedTogether};
#endif

}  // namespace

void SetWriteFailureForTesting(std::int64_t after_bytes) {
  testing_write_budget.store(after_bytes < 0 ? -1 : after_bytes);
}

void SetHookForTesting(void (*hook)(seam::Moment moment, const std::string& path)) {
  testing_hook.store(hook);
}

#if defined(__linux__)
void SetNoUnnamedFilesForTesting(bool no_unnamed) { testing_no_unnamed_files.store(no_unnamed); }

void SetBestFlushWayForTesting(FlushWay best) { testing_best_flush_way.store(best); }
#endif

namespace seam {

void Reached(Moment moment, const std::string& path) {
  if (void (*hook)(Moment, const std::string&) = testing_hook.load()) hook(moment, path);
}

std::size_t WritableNow(std::size_t request) {
  const std::int64_t budget = testing_write_budget.load();
  if (budget < 0) return request;
  return std::min<std::size_t>(request, static_cast<std::size_t>(budget));
}

void CountWritten(std::size_t put) {
  if (testing_write_budget.load() >= 0) {
    testing_write_budget.fetch_sub(static_cast<std::int64_t>(put));
  }
}

#if defined(__linux__)
bool NoUnnamedFiles() { return testing_no_unnamed_files.load(); }

FlushWay BestFlushWay() { return testing_best_flush_way.load(); }
#endif

}  // namespace seam
}  // namespace pagewash::file_io
