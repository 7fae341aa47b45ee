// pagewash-cli -w against what a user would run instead on the same tree of
// pages: a Python re script (Debian's python3), in one process and on all
// cores, and find -exec sed -i. Two trees: 50,000 pages of about 20 KB on
// tmpfs ($PAGEWASH_TMPFS, /dev/shm by default), where only the work
// counts, and 5,000 on the disk ($TMPDIR, /var/tmp by default), where the
// Python script is followed by one sync so that both sides end with their
// pages on the disk. Before every round the pages are put back as they
// were, and on the disk flushed, with the clock stopped: every round does
// the same work and none pays for another's unflushed writes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/html_corpus.h"
#include "bench/write_file.h"

extern char** environ;

namespace pagewash::bench {
namespace {

constexpr std::size_t kPageSize = 20000;
constexpr int kPagesPerFolder = 250;

struct Tree {
  std::string root;
  std::vector<std::string> pages;
  std::string content;  // every page's bytes
  bool on_disk;
};

bool Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Never destroyed: the clean-up at exit still needs it.
Tree& MakeTree(const char* base, int count, bool on_disk) {
  std::string root = std::string(base) + "/pagewash-alternatives-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) std::abort();
  auto* tree = new Tree{root, {}, OrdinaryHtml(kPageSize), on_disk};
  for (int i = 0; i < count; ++i) {
    const std::string folder = root + "/d" + std::to_string(i / kPagesPerFolder);
    if (i % kPagesPerFolder == 0 && mkdir(folder.c_str(), 0755) != 0) std::abort();
    tree->pages.push_back(folder + "/page" + std::to_string(i) + ".html");
  }
  static std::vector<std::string>* to_remove = nullptr;
  if (to_remove == nullptr) {
    to_remove = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& path : *to_remove) {
        if (!Run({"rm", "-rf", path})) std::fprintf(stderr, "could not remove %s\n", path.c_str());
      }
    });
  }
  to_remove->push_back(root);
  return *tree;
}

Tree& TmpfsTree() {
  static Tree& tree = [&]() -> Tree& {
    const char* base = std::getenv("PAGEWASH_TMPFS");
    return MakeTree(base ? base : "/dev/shm", 50000, false);
  }();
  return tree;
}

Tree& DiskTree() {
  static Tree& tree = [&]() -> Tree& {
    const char* base = std::getenv("TMPDIR");
    return MakeTree(base ? base : "/var/tmp", 5000, true);
  }();
  return tree;
}

void Restore(benchmark::State& state, const Tree& tree) {
  state.PauseTiming();
  for (const std::string& page : tree.pages) WriteFile(page, tree.content);
  sync();
  state.ResumeTiming();
}

template <class Command>
void Rounds(benchmark::State& state, const Tree& tree, Command command) {
  for (auto _ : state) {
    Restore(state, tree);
    if (!command()) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree.pages.size()));
}

Tree& TreeOf(benchmark::State& state) { return state.range(0) ? DiskTree() : TmpfsTree(); }

// range(0): 0 tmpfs, 1 disk; range(1): 0 one job or process, 1 all cores
// (pagewash-cli's default).
void BM_PagewashCli(benchmark::State& state) {
  Tree& tree = TreeOf(state);
  const bool all_cores = state.range(1) != 0;
  Rounds(state, tree, [&] {
    std::vector<std::string> argv{PAGEWASH_CLI_PROGRAM, "-w", "-r", "-q"};
    if (!all_cores) argv.insert(argv.end(), {"-j", "1"});
    argv.push_back(tree.root);
    return Run(argv);
  });
}

// On the disk, followed by one sync: pagewash-cli flushes what it writes.
void BM_PythonRe(benchmark::State& state) {
  Tree& tree = TreeOf(state);
  const bool all_cores = state.range(1) != 0;
  Rounds(state, tree, [&] {
    std::vector<std::string> argv{"/usr/bin/python3", PAGEWASH_STRIP_RE};
    if (all_cores) argv.push_back("--all-cores");
    argv.push_back(tree.root);
    if (!Run(argv)) return false;
    if (tree.on_disk) sync();
    return true;
  });
}

void BM_FindSed(benchmark::State& state) {
  Tree& tree = TreeOf(state);
  Rounds(state, tree, [&] {
    if (!Run({"find", tree.root, "-name", "*.html", "-exec", "sed", "-i",
              "s/<script[^>]*>[^<]*<\\/script>//gI", "{}", "+"})) {
      return false;
    }
    if (tree.on_disk) sync();
    return true;
  });
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"disk", "all_cores"});
  for (int disk : {0, 1}) {
    for (int all : {0, 1}) b->Args({disk, all});
  }
}

BENCHMARK(BM_PagewashCli)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PythonRe)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FindSed)->ArgNames({"disk"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pagewash::bench
