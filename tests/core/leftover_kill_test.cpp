// A drop killed at random moments may leave new files under their short
// names; the next ordinary conversion over the same folder leaves none, and
// every page holds its old bytes or all of its new ones throughout.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/test_seed.h"

extern char** environ;

namespace pagewash {
namespace {

using test_support::ScratchFolder;

// A helper program built beside the test.
std::string Helper(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string DropChild() { return Helper("drop_child"); }

std::vector<std::string> DropArguments(bool named, const std::vector<std::string>& pages) {
  std::vector<std::string> arguments{DropChild()};
  if (named) arguments.push_back("--named");
  arguments.insert(arguments.end(), pages.begin(), pages.end());
  return arguments;
}

// A helper run; killed, or waited for, and reaped either way, so that its
// process id is free again when the next run looks at it.
class HelperRun {
 public:
  explicit HelperRun(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    started_ = ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~HelperRun() { Kill(); }
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  bool started() const { return started_; }
  void Kill() {
    if (!started_ || reaped_) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    if (!reaped_ && started_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    return started_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool started_ = false;
  bool reaped_ = false;
};

int LeftoversIn(const ScratchFolder& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    count += entry.path().filename().string().rfind("~pagewash-", 0) == 0;
  }
  return count;
}

constexpr int kPages = 100;
constexpr int kManyPages = 200;

std::string OldPage(int i) {
  return "<p>" + std::to_string(i) + "</p><script>x()</script>" + std::string(20000, 'w');
}
std::string NewPage(int i) { return "<p>" + std::to_string(i) + "</p>" + std::string(20000, 'w'); }

std::vector<std::string> WritePages(const ScratchFolder& folder, int count = kPages) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(folder.Write("page" + std::to_string(i) + ".html", OldPage(i)));
  }
  return paths;
}

// Every page holds its old bytes or its new ones; with `only_new`, the new.
void ExpectWholePages(const ScratchFolder& folder, bool only_new) {
  for (int i = 0; i < kPages; ++i) {
    const std::string now = folder.Read("page" + std::to_string(i) + ".html");
    if (only_new) {
      EXPECT_EQ(now, NewPage(i)) << "page " << i;
    } else {
      EXPECT_TRUE(now == OldPage(i) || now == NewPage(i)) << "page " << i << ": " << now.size();
    }
  }
}

TEST(LeftoverKillTest, TheNextRunOverTheFolderLeavesNoLeftover) {
  ASSERT_TRUE(std::filesystem::exists(DropChild())) << DropChild();
  const std::uint32_t seed = test_support::TestSeed();
  SCOPED_TRACE(test_support::SeedTrace(seed));
  std::mt19937 random(seed);
  const struct {
    const char* mode;
    bool named;
    int rounds;
  } modes[] = {
      // The new files have no name until the instant of their rename.
      {"unnamed until placed", false, 30},
      // As without O_TMPFILE: every waiting new file has its name, so a
      // kill leaves them all, some complete, some cut off mid-way.
      {"named from the start", true, 10},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.mode);
    ScratchFolder folder;
    // One whole run: how long a run takes, and its result.
    std::vector<std::string> pages = WritePages(folder);
    const auto start = std::chrono::steady_clock::now();
    {
      HelperRun run(DropArguments(mode.named, pages));
      ASSERT_TRUE(run.started());
      ASSERT_EQ(run.Wait(), 0);
    }
    const auto run_time = std::chrono::steady_clock::now() - start;
    ExpectWholePages(folder, true);
    std::uniform_int_distribution<long long> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);

    int left_by_kills = 0, left_after_runs = 0;
    for (int round = 0; round < mode.rounds; ++round) {
      WritePages(folder);
      {
        HelperRun run(DropArguments(mode.named, pages));
        ASSERT_TRUE(run.started());
        if (mode.named) {
          // A kill once a named new file stands, which it then leaves.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (LeftoversIn(folder) == 0 && std::chrono::steady_clock::now() < give_up) {
          }
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        }
        run.Kill();
      }
      ExpectWholePages(folder, false);
      left_by_kills += LeftoversIn(folder);
      {
        HelperRun next(DropArguments(false, pages));
        ASSERT_TRUE(next.started());
        ASSERT_EQ(next.Wait(), 0);
      }
      left_after_runs += LeftoversIn(folder);
      EXPECT_EQ(LeftoversIn(folder), 0) << "round " << round << ": left after the next run";
      ExpectWholePages(folder, true);
    }
    std::cout << "[          ] " << mode.mode << ": " << mode.rounds << " kills left "
              << left_by_kills << " new files; " << left_after_runs
              << " stayed after the next runs\n";
    if (mode.named) {
      EXPECT_GT(left_by_kills, 0) << "no kill left a named file to remove";
    }
  }
}

// Threads that place files in the same folder (pagewash-cli -j) wait for
// each other before naming a new file, not while it is named: whenever a
// kill lands, at most one new file stands under its short name there.
TEST(LeftoverKillTest, ThreadsInOneFolderLeaveAtMostOneNamedFile) {
  const std::string program = Helper("parallel_batches_child");
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  ScratchFolder folder;
  std::vector<std::string> arguments{program, "8"};
  const std::vector<std::string> pages = WritePages(folder, kManyPages);
  arguments.insert(arguments.end(), pages.begin(), pages.end());
  const auto start = std::chrono::steady_clock::now();
  {
    HelperRun run(arguments);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.Wait(), 0);
  }
  const auto run_time = std::chrono::steady_clock::now() - start;
  const std::uint32_t seed = test_support::TestSeed();
  SCOPED_TRACE(test_support::SeedTrace(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);
  int left = 0, rounds_with = 0;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    WritePages(folder, kManyPages);
    {
      HelperRun run(arguments);
      ASSERT_TRUE(run.started());
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      run.Kill();
    }
    const int now = LeftoversIn(folder);
    EXPECT_LE(now, 1) << "round " << round << ": named new files at the kill";
    left += now;
    rounds_with += now > 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().rfind("~pagewash-", 0) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
  }
  std::cout << "[          ] " << kRounds << " kills of 8 threads left " << left
            << " new files, in " << rounds_with << " rounds\n";
}

}  // namespace
}  // namespace pagewash
