// ConvertFile of a 1 GiB page (cached) against the plainest copy with the
// same durability (read it whole into a fresh buffer, write it whole to a
// new file, fsync, close) and against cp + sync of the same file, in time
// and in processor time. Every baseline flushes what it wrote, so that no
// round pays for the one before.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/html_corpus.h"
#include "core/strip/content_block.h"
#include "core/convert.h"

extern char** environ;

namespace pagewash::bench {
namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 30;

struct Fixture {
  std::string folder;
  std::string page;  // the input
  std::string copy;  // where the baseline writes
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder_template = std::string(tmp ? tmp : "/tmp") + "/pagewash-bench-XXXXXX";
    if (mkdtemp(folder_template.data()) == nullptr) std::abort();
    Fixture f{folder_template, folder_template + "/page.html", folder_template + "/copy.html"};
    const std::string content = OrdinaryHtml(kFileSize);
    const int fd = open(f.page.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteAll(fd, content.data(), content.size()) || fsync(fd) != 0) std::abort();
    close(fd);
    std::atexit([] {
      const Fixture& f = TheFixture();
      unlink(f.page.c_str());
      unlink(f.copy.c_str());
      unlink((f.folder + "/~page.html").c_str());
      rmdir(f.folder.c_str());
    });
    return f;
  }();
  return fixture;
}

void BM_CopyWithFsync(benchmark::State& state) {
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    // Left uninitialised, as a plain copy would leave it.
    std::unique_ptr<char[]> buffer(new char[kFileSize]);
    const int in = open(f.page.c_str(), O_RDONLY);
    if (in < 0 || !ReadAll(in, buffer.get(), kFileSize)) std::abort();
    close(in);
    const int out = open(f.copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || !WriteAll(out, buffer.get(), kFileSize) || fsync(out) != 0) std::abort();
    close(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Reading the (cached) page whole, the first half of every conversion, into
// a calloc block and into the block that ConvertFile takes: the difference
// is the page faults that huge pages save.
template <class Allocate>
void ReadWholeInto(benchmark::State& state, Allocate allocate) {
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    const int in = open(f.page.c_str(), O_RDONLY);
    if (in < 0) std::abort();
    auto block = allocate();
    if (!ReadAll(in, block.get(), kFileSize)) std::abort();
    close(in);
    benchmark::DoNotOptimize(block.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

void BM_ReadWholeCalloc(benchmark::State& state) {
  ReadWholeInto(state, [] {
    return std::unique_ptr<char, FreeBlock>(static_cast<char*>(std::calloc(kFileSize, 1)));
  });
}

void BM_ReadWholeContentBlock(benchmark::State& state) {
  ReadWholeInto(state, [] {
    auto block = std::make_unique<ContentBlock>();
    if (!block->Allocate(kFileSize)) std::abort();
    struct Owner {
      std::unique_ptr<ContentBlock> block;
      char* get() const { return block->get(); }
    };
    return Owner{std::move(block)};
  });
}

void BM_ConvertFile(benchmark::State& state) {
  const Fixture& f = TheFixture();
  for (auto _ : state) ConvertFile(f.page, false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Runs `argv` as a child and waits for it: false when it cannot be started
// or fails. Adds the child's processor time (user and system) to
// `cpu_seconds` and gives its peak resident memory.
bool RunChild(std::vector<std::string> argv, double& cpu_seconds, long& peak_kib) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return false;
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cpu_seconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  peak_kib = usage.ru_maxrss;
  return true;
}

std::string ToolBesideSelf(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = '\0';
  const std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + name;
}

// What a user would do instead with the same durability: cp, then sync of
// the copy (its own flush, as ConvertFile flushes its result). cp copies
// inside the kernel where it can (copy_file_range).
void BM_CpAndSync(benchmark::State& state) {
  const Fixture& f = TheFixture();
  double cpu_seconds = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    if (!RunChild({"cp", f.page, f.copy}, cpu_seconds, peak_kib) ||
        !RunChild({"sync", f.copy}, cpu_seconds, peak_kib)) {
      state.SkipWithError("cp or sync failed");
      return;
    }
  }
  state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// One conversion by a process that does nothing else (convert_once): its
// time, its processor time and its peak resident memory next to the file's
// size, read from its rusage when it ends.
void BM_ConvertFileProgram(benchmark::State& state) {
  const Fixture& f = TheFixture();
  const std::string tool = ToolBesideSelf("convert_once");
  double cpu_seconds = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    if (!RunChild({tool, f.page}, cpu_seconds, peak_kib)) {
      state.SkipWithError("convert_once failed");
      return;
    }
  }
  state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
  state.counters["peak_mib"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["file_mib"] = static_cast<double>(kFileSize >> 20);
  state.counters["over_file_mib"] =
      static_cast<double>(peak_kib) / 1024.0 - static_cast<double>(kFileSize >> 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_CopyWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ConvertFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadWholeCalloc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadWholeContentBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ConvertFileProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
