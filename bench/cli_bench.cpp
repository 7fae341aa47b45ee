// pagewash-cli -r over a folder of 5,000 pages of about 20 KB, with as many
// jobs as cores against -j 1, and against the window's intake
// (ProcessDroppedFiles) converting the same files one after the other. Every
// round rewrites the same "~" files, so all rounds do the same work.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/html_corpus.h"
#include "ui/drop_intake.h"

extern char** environ;

namespace pagewash::bench {
namespace {

constexpr int kPages = 5000;
constexpr std::size_t kPageSize = 20000;
constexpr int kPagesPerFolder = 250;

struct Site {
  std::string root;
  DroppedFileList drop;  // the same pages as one drop
};

bool ConvertOnce(const std::string& root, unsigned jobs);

const Site& TheSite() {
  static const Site site = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/pagewash-cli-bench-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) std::abort();
    const std::string page = OrdinaryHtml(kPageSize);
    std::vector<std::string> paths;
    for (int i = 0; i < kPages; ++i) {
      const std::string folder = root + "/d" + std::to_string(i / kPagesPerFolder);
      if (i % kPagesPerFolder == 0 && mkdir(folder.c_str(), 0755) != 0) std::abort();
      paths.push_back(folder + "/page" + std::to_string(i) + ".html");
      std::ofstream(paths.back(), std::ios::binary) << page;
    }
    Site s{root, JoinDroppedPaths(paths)};
    // Every round after this one replaces "~" files that exist already.
    if (!ConvertOnce(root, std::thread::hardware_concurrency())) std::abort();
    // Kept apart from the site, which is gone by the time atexit handlers run.
    static const std::string* const to_remove = new std::string(root);
    std::atexit([] {
      const std::string command = "rm -rf '" + *to_remove + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove the pages\n");
    });
    return s;
  }();
  return site;
}

bool ConvertOnce(const std::string& root, unsigned jobs) {
  std::string program = PAGEWASH_CLI_PROGRAM;
  std::string jobs_text = std::to_string(jobs);
  std::string r = "-r", q = "-q", j = "-j", folder = root;
  char* argv[] = {program.data(), r.data(), q.data(), j.data(), jobs_text.data(), folder.data(),
                  nullptr};
  pid_t child;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CliRecursive(benchmark::State& state) {
  const Site& site = TheSite();
  const unsigned jobs = state.range(0) > 0 ? static_cast<unsigned>(state.range(0))
                                           : std::thread::hardware_concurrency();
  for (auto _ : state) {
    if (!ConvertOnce(site.root, jobs)) {
      state.SkipWithError("pagewash-cli failed");
      return;
    }
  }
  state.counters["jobs"] = jobs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * kPageSize);
}

bool NotChecked() { return false; }

void BM_WindowIntake(benchmark::State& state) {
  const Site& site = TheSite();
  for (auto _ : state) ProcessDroppedFiles(site.drop, NotChecked);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * kPageSize);
}

// 0 jobs: as many as cores, the default.
BENCHMARK(BM_CliRecursive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WindowIntake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
