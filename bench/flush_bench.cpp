// Flushing 64 new pages of 20 KB, quiet and beside 256 MiB that another
// program wrote and did not flush: each file's own fsync submitted together
// (and on threads, the way taken where io_uring is refused) against one
// file system wide syncfs, the way it was done before. What matters is each
// way's ratio beside / quiet, printed at the end: a flush of our own files
// should not wait for somebody else's data.
//
// The pages go under $TMPDIR (default /var/tmp, on disk where /tmp may be in
// memory). Every round starts from new unflushed pages and, beside, from a
// new 256 MiB, after an untimed syncfs of what earlier rounds left; both
// are removed untimed after the round, so no round pays for another.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/files/linux/flush_linux.h"
#include "core/files/testing_hooks.h"

namespace {

using pagewash::file_io::FlushEach;
using pagewash::file_io::FlushWay;
using pagewash::file_io::SetBestFlushWayForTesting;

constexpr int kPages = 64;
constexpr std::size_t kPageSize = 20 * 1024;
constexpr std::size_t kOtherData = std::size_t{256} << 20;

enum Way { kSubmittedTogether, kOnThreads, kSyncfs };
const char* const kWayNames[] = {"each_file_submitted_together", "each_file_on_threads",
                                 "syncfs"};

std::string Folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr ? tmp : "/var/tmp") + "/pagewash-flush-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  return folder;
}

// Another program writes `bytes` to `path` and ends without flushing them.
void WriteUnflushedElsewhere(const std::string& path, std::size_t bytes) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(std::size_t{1} << 20, 'o');
    for (std::size_t done = 0; file >= 0 && done < bytes; done += block.size()) {
      if (::write(file, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

void BM_Flush(benchmark::State& state) {
  const Way way = static_cast<Way>(state.range(0));
  const bool beside = state.range(1) != 0;
  const std::string folder = Folder();
  const std::string other = folder + "/other-program.dat";
  const std::string page(kPageSize, 'p');
  std::vector<int> files(kPages, -1);
  std::vector<int> errors(kPages, 0);
  SetBestFlushWayForTesting(way == kOnThreads ? FlushWay::kThreadPool
                                              : FlushWay::kSubmittedTogether);
  int failed = 0;
  const int place = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    // Whatever an earlier round (a syncfs one above all) or anybody else
    // left unwritten goes down now, untimed, so that no round pays for
    // another.
    ::syncfs(place);
    if (beside) WriteUnflushedElsewhere(other, kOtherData);
    for (int i = 0; i < kPages; ++i) {
      const std::string name = folder + "/page" + std::to_string(i) + ".html";
      files[i] = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (files[i] < 0 || ::write(files[i], page.data(), page.size()) != ssize_t(page.size())) {
        state.SkipWithError("cannot write the pages");
      }
    }
    state.ResumeTiming();

    if (way == kSyncfs) {
      failed += ::syncfs(files[0]) != 0;
    } else {
      FlushEach(files.data(), files.size(), errors.data());
      failed += static_cast<int>(std::count_if(errors.begin(), errors.end(),
                                               [](int error) { return error != 0; }));
    }

    state.PauseTiming();
    for (int i = 0; i < kPages; ++i) {
      ::close(files[i]);
      ::unlink((folder + "/page" + std::to_string(i) + ".html").c_str());
    }
    // Removed, the other program's data is never written out.
    ::unlink(other.c_str());
    state.ResumeTiming();
  }
  if (failed != 0) state.SkipWithError("a flush failed");
  SetBestFlushWayForTesting(FlushWay::kSubmittedTogether);
  ::close(place);
  ::rmdir(folder.c_str());
  state.SetLabel(std::string(kWayNames[way]) + (beside ? ", beside 256 MiB" : ", quiet"));
}

BENCHMARK(BM_Flush)
    ->ArgsProduct({{kSubmittedTogether, kOnThreads, kSyncfs}, {0, 1}})
    ->ArgNames({"way", "beside"})
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps every repetition's time per case, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nflush of %d new %zu KB pages, beside %zu MiB of another program's unflushed "
                "data / quiet (median of repetitions; target for each file's own flush <= 2):\n",
                kPages, kPageSize / 1024, kOtherData >> 20);
    for (int way = 0; way < 3; ++way) {
      const double quiet = Median("BM_Flush/way:" + std::to_string(way) + "/beside:0/iterations:8/real_time");
      const double busy = Median("BM_Flush/way:" + std::to_string(way) + "/beside:1/iterations:8/real_time");
      if (quiet <= 0 || busy <= 0) {
        std::printf("  %-30s n/a\n", kWayNames[way]);
        continue;
      }
      std::printf("  %-30s %6.2f   (quiet %.2f ms, beside %.2f ms)\n", kWayNames[way], busy / quiet,
                  quiet, busy);
    }
  }

 private:
  double Median(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
