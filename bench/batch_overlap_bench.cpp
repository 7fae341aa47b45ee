// One ConversionBatch over 5,000 pages of about 20 KB, whose groups of 64
// are flushed while the next ones are converted, against the same pages in
// batches of 64 that each end (flushed, placed) before the next begins, and
// against the plain unsafe way (read, strip, write over the file) followed
// by one sync. The pages go under $TMPDIR (default /var/tmp): on disk, not
// tmpfs, to mean anything. Every round starts from the pages as they were
// and a disk with nothing left to flush. What matters is each ratio to
// the plain way in the same run, printed by bench/ratios.py.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/html_corpus.h"
#include "bench/write_file.h"
#include "core/conversion_batch.h"
#include "core/strip/strip.h"

namespace pagewash::bench {
namespace {

constexpr int kPages = 5000;
constexpr std::size_t kPageSize = 20 << 10;
// The batch's old shape: this many results, flushed, placed, then the next.
constexpr std::size_t kOldBatch = 64;

struct Pages {
  std::string folder;
  std::vector<std::string> paths;
  std::string content;
};

// Never destroyed: the clean-up at exit still needs it.
const Pages& ThePages() {
  static const Pages& pages = *[] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp ? tmp : "/var/tmp") + "/pagewash-batch-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    auto* made = new Pages{folder, {}, OrdinaryHtml(kPageSize)};
    for (int i = 0; i < kPages; ++i) {
      made->paths.push_back(folder + "/page" + std::to_string(i) + ".html");
    }
    std::atexit([] {
      const Pages& p = ThePages();
      for (const std::string& path : p.paths) unlink(path.c_str());
      rmdir(p.folder.c_str());
    });
    return made;
  }();
  return pages;
}

void StartRound(benchmark::State& state) {
  state.PauseTiming();
  const Pages& p = ThePages();
  for (const std::string& path : p.paths) WriteFile(path, p.content);
  sync();
  state.ResumeTiming();
}

void PlainInPlace(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat entry;
  if (in < 0 || fstat(in, &entry) != 0) std::abort();
  std::vector<char> bytes(static_cast<std::size_t>(entry.st_size));
  if (read(in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(in);
  ContentBuffer buffer{bytes.data(), static_cast<std::int32_t>(bytes.size())};
  StripScriptBlocks(buffer);
  WriteFile(path, std::string(buffer.bytes, static_cast<std::size_t>(buffer.length)));
}

void BM_PlainOverwriteThenSync(benchmark::State& state) {
  for (auto _ : state) {
    StartRound(state);
    for (const std::string& path : ThePages().paths) PlainInPlace(path);
    sync();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// range(0): 1 one batch, its groups overlapped; 0 a batch per 64 pages.
void BM_Batch(benchmark::State& state) {
  const bool overlapped = state.range(0) != 0;
  const ConversionOptions overwrite{true, false};
  for (auto _ : state) {
    StartRound(state);
    const std::vector<std::string>& paths = ThePages().paths;
    if (overlapped) {
      ConversionBatch batch;
      for (const std::string& path : paths) batch.Convert(path, overwrite);
      batch.Finish();
    } else {
      for (std::size_t start = 0; start < paths.size(); start += kOldBatch) {
        ConversionBatch batch;
        for (std::size_t i = start; i < paths.size() && i < start + kOldBatch; ++i) {
          batch.Convert(paths[i], overwrite);
        }
        batch.Finish();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(BM_PlainOverwriteThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Batch)->ArgName("overlapped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
