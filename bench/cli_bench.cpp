// pagewash-cli itself, started as a program.
//
// BM_CliRecursive: -r over a folder of 5,000 pages of about 20 KB, with as
// many jobs as cores against -j 1, and against the window's intake
// (ProcessDroppedFiles) converting the same files one after the other.
// Every round rewrites the same "~" files, so all rounds do the same work.
//
// BM_CliCached: 100,000 small cached files, the default job count against
// -j 1, as a dry run and with -w. The -w pages hold nothing to remove, so
// that every round finds them as the first one left them.
//
// BM_CliPeakMemory: the peak resident memory of a dry run over 10,000 and
// 200,000 files, read from the finished child, to show that it does not grow
// with the tree.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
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

constexpr int kSmallPerFolder = 1000;
constexpr std::size_t kSmallSize = 1000;
constexpr int kCachedFiles = 100000;
constexpr int kMostFiles = 200000;

struct Site {
  std::string root;
  DroppedFileList drop;  // the same pages as one drop
};

struct Child {
  bool ok = false;
  long peak_kib = 0;  // the child's own peak resident memory
};

// The program built beside the benchmark, or another build of it named by
// PAGEWASH_CLI_PROGRAM, to compare two builds on the same files.
std::string Program() {
  const char* chosen = std::getenv("PAGEWASH_CLI_PROGRAM");
  return chosen && *chosen ? chosen : PAGEWASH_CLI_PROGRAM;
}

Child RunCli(std::vector<std::string> args) {
  std::string program = Program();
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Child child;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return child;
  }
  int status = 0;
  struct rusage usage {};
  child.ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
  child.peak_kib = usage.ru_maxrss;
  return child;
}

bool ConvertOnce(const std::string& root, unsigned jobs) {
  return RunCli({"-r", "-q", "-j", std::to_string(jobs), root}).ok;
}

std::string ScratchFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) std::abort();
  // Kept apart from the sites, which are gone by the time atexit handlers run.
  static std::vector<std::string>* const to_remove = [] {
    auto* folders = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& folder : *to_remove) {
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n",
                                                            folder.c_str());
      }
    });
    return folders;
  }();
  to_remove->push_back(root);
  return root;
}

const Site& TheSite() {
  static const Site site = [] {
    std::string root = ScratchFolder("pagewash-cli-bench");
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
    return s;
  }();
  return site;
}

// Folders of 1,000 small pages; a run over the first n / 1,000 of them
// names each folder, so one tree serves every size.
struct SmallSite {
  std::string root;
  int files = 0;
};

SmallSite MakeSmallSite(const char* name, int files, const std::string& page) {
  SmallSite site{ScratchFolder(name), files};
  for (int i = 0; i < files; ++i) {
    const std::string folder = site.root + "/d" + std::to_string(i / kSmallPerFolder);
    if (i % kSmallPerFolder == 0 && mkdir(folder.c_str(), 0755) != 0) std::abort();
    std::ofstream(folder + "/p" + std::to_string(i) + ".html", std::ios::binary) << page;
  }
  return site;
}

const SmallSite& ScriptedSmallSite() {
  static const SmallSite site = MakeSmallSite("pagewash-cli-small", kMostFiles,
                                              OrdinaryHtml(kSmallSize));
  return site;
}

const SmallSite& PlainSmallSite() {
  static const SmallSite site = MakeSmallSite("pagewash-cli-plain", kCachedFiles,
                                              ScriptFreeHtml(kSmallSize));
  return site;
}

std::vector<std::string> FoldersOf(const SmallSite& site, int files) {
  std::vector<std::string> folders;
  for (int i = 0; i < files / kSmallPerFolder; ++i) {
    folders.push_back(site.root + "/d" + std::to_string(i));
  }
  return folders;
}

unsigned JobsOf(std::int64_t arg) {
  return arg > 0 ? static_cast<unsigned>(arg) : std::thread::hardware_concurrency();
}

void BM_CliRecursive(benchmark::State& state) {
  const Site& site = TheSite();
  const unsigned jobs = JobsOf(state.range(0));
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

// range(0): jobs (0: the default, as many as cores); range(1): 0 dry run, 1 -w.
void BM_CliCached(benchmark::State& state) {
  const bool overwrite = state.range(1) != 0;
  const SmallSite& site = overwrite ? PlainSmallSite() : ScriptedSmallSite();
  std::vector<std::string> args{"-r", "-q", overwrite ? "-w" : "-n"};
  if (state.range(0) > 0) {
    args.push_back("-j");
    args.push_back(std::to_string(state.range(0)));
  }
  for (const std::string& folder : FoldersOf(site, kCachedFiles)) args.push_back(folder);
  // Once through first, so that every round finds the files in the cache.
  if (!RunCli(args).ok) {
    state.SkipWithError("pagewash-cli failed");
    return;
  }
  long peak_kib = 0;
  for (auto _ : state) {
    const Child child = RunCli(args);
    if (!child.ok) {
      state.SkipWithError("pagewash-cli failed");
      return;
    }
    peak_kib = std::max(peak_kib, child.peak_kib);
  }
  state.counters["jobs"] = JobsOf(state.range(0));
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCachedFiles);
}

// range(0): how many files the dry run walks.
void BM_CliPeakMemory(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  std::vector<std::string> args{"-r", "-q", "-n"};
  for (const std::string& folder : FoldersOf(ScriptedSmallSite(), files)) args.push_back(folder);
  long peak_kib = 0;
  for (auto _ : state) {
    const Child child = RunCli(args);
    if (!child.ok) {
      state.SkipWithError("pagewash-cli failed");
      return;
    }
    peak_kib = std::max(peak_kib, child.peak_kib);
  }
  state.counters["files"] = files;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
  std::printf("peak resident memory of a dry run over %d files: %.1f MiB\n", files,
              static_cast<double>(peak_kib) / 1024);
}

// 0 jobs: as many as cores, the default.
BENCHMARK(BM_CliRecursive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WindowIntake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CliCached)->ArgNames({"jobs", "overwrite"})
    ->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CliPeakMemory)->ArgName("files")->Arg(10000)->Arg(kMostFiles)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
