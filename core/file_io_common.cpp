/*
 * Makes temporary names and keeps the file layer's process-wide test state: a write budget, asked
 * before each write and charged after it, and a hook run at given moments.
 */
#include "core/file_io_common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>


namespace pagewash::file_io {
namespace {

// Bytes that may still be written before an injected failure; -1: none due.
std::atomic<std::int64_t> write_budget{-1};

std::atomic<void (*)(TestingMoment, const std::string&)> testing_hook{nullptr};

}  // namespace

std::string TemporaryName(std::uint64_t process_id) {
  static std::atomic<std::uint32_t> counter{0};
  std::uint64_t mix =
      (process_id << 32) ^ counter.fetch_add(1) ^
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  // The process id sits in the high half; these shifts bring it into the low 32 bits that the name
  // keeps.
  mix = (mix ^ (mix >> 30)) * 0xbf58476d1ce4e5b9u;
  mix = (mix ^ (mix >> 27)) * 0x94d049bb133111ebu;
  mix ^= mix >> 31;
  char name[32];
  std::snprintf(name, sizeof name, "~pagewash-%08x.tmp",
                static_cast<unsigned>(mix & 0xffffffffu));
  return name;
}

std::size_t WritableNow(std::size_t request) {
  const std::int64_t budget = write_budget.load();
  if (budget < 0) return request;
  // With a budget of 10, two full writes of 8 get 8 and 2; later requests get 0 until the budget
  // is set anew.
  return std::min<std::size_t>(request, static_cast<std::size_t>(budget));
}

void CountWritten(std::size_t put) {
  if (write_budget.load() >= 0) write_budget.fetch_sub(static_cast<std::int64_t>(put));
}

void SetWriteFailureForTesting(std::int64_t after_bytes) {
  write_budget.store(after_bytes < 0 ? -1 : after_bytes);
}

void RunTestingHook(TestingMoment moment, const std::string& path) {
  // Loaded once, so that a hook cleared meanwhile cannot turn null between test and call.
  if (void (*hook)(TestingMoment, const std::string&) = testing_hook.load()) hook(moment, path);
}

void SetHookForTesting(void (*hook)(TestingMoment moment, const std::string& path)) {
  testing_hook.store(hook);
}

}  // namespace pagewash::file_io
