// A drop of many small pages through ProcessDroppedFiles against the plain
// unsafe way of doing the same on the same files: read, strip, then write
// the result straight into the output (truncated), with no flush at all,
// and against the same followed by one sync of the pages' file system
// (syncfs: on a shared machine a sync() would also wait for every other
// program's writes). Every round starts on a disk with nothing left to
// flush.
// Both run over the same 3,000 pages of about 20 KB cut from real pages (see
// RealPages), on the file system of $TMPDIR (a disk, not tmpfs, to mean
// anything).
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
#include "core/convert.h"
#include "core/strip/strip.h"
#include "ui/drop_intake.h"

namespace pagewash::bench {
namespace {

constexpr int kPages = 3000;
constexpr std::size_t kPageSize = 20 << 10;

struct Fixture {
  std::string folder;
  int folder_fd = -1;  // for syncfs; held for the whole run
  std::vector<std::string> pages;  // the inputs
  std::vector<std::string> contents;
  DroppedFileList list;
};

// Never destroyed: the clean-up at exit still needs it, and a static's
// destructor would run before a handler registered while it was made.
const Fixture& TheFixture() {
  static const Fixture& fixture = *[] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp ? tmp : "/var/tmp") + "/pagewash-drop-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    auto* made = new Fixture{folder, -1, {}, {}, {}};
    Fixture& f = *made;
    std::string source;
    const std::string corpus = RealPages(kPageSize * 64, &source);
    std::fprintf(stderr, "drop_bench pages from %s\n", source.c_str());
    for (int i = 0; i < kPages; ++i) {
      // Sizes from about 10 to 30 KB, cut from different places of the corpus.
      const std::size_t size = kPageSize / 2 + (static_cast<std::size_t>(i) * 7919) % kPageSize;
      const std::size_t start = (static_cast<std::size_t>(i) * 104729) % (corpus.size() - size);
      f.pages.push_back(folder + "/page" + std::to_string(i) + ".html");
      f.contents.push_back(corpus.substr(start, size));
      WriteFile(f.pages.back(), f.contents.back());
    }
    std::vector<std::string> paths(f.pages.begin(), f.pages.end());
    f.list = JoinDroppedPaths(paths);
    f.folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.folder_fd < 0) std::abort();
    syncfs(f.folder_fd);
    std::atexit([] {
      const Fixture& f = TheFixture();
      for (const std::string& page : f.pages) {
        unlink(page.c_str());
        unlink(OutputPathFor(page, false).c_str());
      }
      rmdir(f.folder.c_str());
    });
    return made;
  }();
  return fixture;
}

// Before every round, with the clock stopped: the pages put back as they
// were for an overwriting round, and whatever the round before left
// unflushed (the plain way flushes nothing) written out, so that no round
// pays for another through a flush of the whole disk.
void StartRound(benchmark::State& state, bool overwrite) {
  state.PauseTiming();
  if (overwrite) {
    const Fixture& f = TheFixture();
    for (int i = 0; i < kPages; ++i) WriteFile(f.pages[i], f.contents[i]);
  }
  syncfs(TheFixture().folder_fd);
  state.ResumeTiming();
}

bool Checked() { return true; }
bool Unchecked() { return false; }

void PlainInPlace(const std::string& input, const std::string& output) {
  const int in = open(input.c_str(), O_RDONLY);
  struct stat entry;
  if (in < 0 || fstat(in, &entry) != 0) std::abort();
  std::vector<char> bytes(static_cast<std::size_t>(entry.st_size));
  if (read(in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(in);
  ContentBuffer buffer{bytes.data(), static_cast<std::int32_t>(bytes.size())};
  StripScriptBlocks(buffer);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write(out, buffer.bytes, static_cast<std::size_t>(buffer.length)) != buffer.length) {
    std::abort();
  }
  close(out);
}

void BM_PlainUnsafe(benchmark::State& state) {
  const bool overwrite = state.range(0) != 0;
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    StartRound(state, overwrite);
    for (const std::string& page : f.pages) PlainInPlace(page, OutputPathFor(page, overwrite));
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The plain way made durable the cheapest way there is: one sync of the
// file system at the end.
void BM_PlainThenSync(benchmark::State& state) {
  const bool overwrite = state.range(0) != 0;
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    StartRound(state, overwrite);
    for (const std::string& page : f.pages) PlainInPlace(page, OutputPathFor(page, overwrite));
    syncfs(f.folder_fd);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_ProcessDroppedFiles(benchmark::State& state) {
  const bool overwrite = state.range(0) != 0;
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    StartRound(state, overwrite);
    ProcessDroppedFiles(f.list, overwrite ? Checked : Unchecked);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The same drop converted file by file, each flushed on its own: what a
// drop cost before its files were flushed together.
void BM_ConvertFileEach(benchmark::State& state) {
  const bool overwrite = state.range(0) != 0;
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    StartRound(state, overwrite);
    for (const std::string& page : f.pages) ConvertFile(page, overwrite);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(BM_PlainUnsafe)->ArgName("overwrite")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlainThenSync)->ArgName("overwrite")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProcessDroppedFiles)->ArgName("overwrite")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ConvertFileEach)->ArgName("overwrite")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
