// A drop killed at random moments may leave new files under their short
// names; the next ordinary conversion over the same folder leaves none, and
// every page holds its old bytes or all of its new ones throughout.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files/linux/leftover_names_linux.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_seed.h"

namespace pagewash {
namespace {

using test_support::BesideTheTest;
using test_support::Child;
using test_support::ScratchFolder;

std::string DropChild() { return BesideTheTest("drop_child"); }

std::vector<std::string> DropArguments(bool named, const std::vector<std::string>& pages) {
  std::vector<std::string> arguments{DropChild()};
  if (named) arguments.push_back("--named");
  arguments.insert(arguments.end(), pages.begin(), pages.end());
  return arguments;
}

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

// Runs a drop over `pages` to its end; a fatal failure when it does not
// start or does not end well.
void DropToTheEnd(bool named, const std::vector<std::string>& pages) {
  Child run = Child::Start(DropArguments(named, pages));
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.Wait(), 0);
}

// Kills a drop over `pages` after `delay`, or with `named` once a named new
// file stands in `folder`, which it then leaves.
void KillADrop(bool named, const std::vector<std::string>& pages, const ScratchFolder& folder,
               std::chrono::microseconds delay) {
  Child run = Child::Start(DropArguments(named, pages));
  ASSERT_TRUE(run.started());
  if (named) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LeftoversIn(folder) == 0 && std::chrono::steady_clock::now() < give_up) {
    }
  } else {
    std::this_thread::sleep_for(delay);
  }
  run.Kill();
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
    ASSERT_NO_FATAL_FAILURE(DropToTheEnd(mode.named, pages));
    const auto run_time = std::chrono::steady_clock::now() - start;
    ExpectWholePages(folder, true);
    std::uniform_int_distribution<long long> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);

    int left_by_kills = 0, left_after_runs = 0;
    for (int round = 0; round < mode.rounds; ++round) {
      WritePages(folder);
      ASSERT_NO_FATAL_FAILURE(KillADrop(mode.named, pages, folder,
                                        std::chrono::microseconds(delay_us(random))));
      ExpectWholePages(folder, false);
      left_by_kills += LeftoversIn(folder);
      ASSERT_NO_FATAL_FAILURE(DropToTheEnd(false, pages));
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
  const std::string program = BesideTheTest("parallel_batches_child");
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  ScratchFolder folder;
  std::vector<std::string> arguments{program, "8"};
  const std::vector<std::string> pages = WritePages(folder, kManyPages);
  arguments.insert(arguments.end(), pages.begin(), pages.end());
  const auto start = std::chrono::steady_clock::now();
  {
    Child run = Child::Start(arguments);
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
      Child run = Child::Start(arguments);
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
  std::cout << "[          ] 8 threads: " << kRounds << " kills left " << left
            << " new files, in " << rounds_with << " rounds\n";
}

// A spare user whose files root converts, and whose folder holds them.
constexpr uid_t kOwner = 62107;

// Waits, up to a minute, until the paused run says its new file is named:
// the process id it wrote there, or 0 when the run ended first.
long WaitUntilNamed(Child& run, const std::string& pause) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    if (std::FILE* file = std::fopen((pause + "/named").c_str(), "r")) {
      long pid = 0;
      const int read = std::fscanf(file, "%ld", &pid);
      std::fclose(file);
      if (read == 1) return pid;
    }
    if (!run.Running()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

std::vector<std::string> LeftoverNames(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("~pagewash-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Root rewrites another user's page and is killed while its new file stands
// under its short name, given the page's owner already; root's next
// ordinary run over the folder removes it.
TEST(LeftoverKillTest, RootsNextRunRemovesTheFileAKilledRootRunGaveAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ScratchFolder folder, pause;
  ASSERT_EQ(::chown(folder.path().c_str(), kOwner, kOwner), 0);
  const std::string page = folder.Write("page.html", OldPage(0));
  ASSERT_EQ(::chown(page.c_str(), kOwner, kOwner), 0);
  {
    Child run = Child::Start({BesideTheTest("convert_child"), "--pause-named", pause.path().string(), page});
    ASSERT_TRUE(run.started());
    ASSERT_NE(WaitUntilNamed(run, pause.path().string()), 0) << "the run never named its file";
    run.Kill();
  }
  const std::vector<std::string> left = LeftoverNames(folder);
  ASSERT_EQ(left.size(), 1u);
  struct stat entry;
  ASSERT_EQ(::lstat(folder.File(left[0]).c_str(), &entry), 0);
  EXPECT_EQ(entry.st_uid, kOwner) << "the new file was not yet the owner's when named";
  EXPECT_EQ(folder.Read("page.html"), OldPage(0));
  Child next = Child::Start({BesideTheTest("convert_child"), page});
  ASSERT_TRUE(next.started());
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(LeftoverNames(folder), std::vector<std::string>{}) << "left after root's next run";
  EXPECT_EQ(folder.Read("page.html"), NewPage(0));
}

// The same as a loop of kills at random moments of a drop, as root over
// another user's pages; the seed is printed, so that a failing run's delays
// can be drawn again.
TEST(LeftoverKillTest, RootsKilledDropsOverAnotherUsersPagesLeaveNothingAfterTheNextRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ScratchFolder folder;
  ASSERT_EQ(::chown(folder.path().c_str(), kOwner, kOwner), 0);
  const auto owned_pages = [&] {
    std::vector<std::string> pages = WritePages(folder);
    for (const std::string& page : pages) EXPECT_EQ(::chown(page.c_str(), kOwner, kOwner), 0);
    return pages;
  };
  std::vector<std::string> pages = owned_pages();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(DropToTheEnd(false, pages));
  const auto run_time = std::chrono::steady_clock::now() - start;
  const std::uint32_t seed = test_support::TestSeed();
  SCOPED_TRACE(test_support::SeedTrace(seed));
  std::cout << "[          ] " << test_support::SeedTrace(seed) << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);
  int left_by_kills = 0;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    owned_pages();
    ASSERT_NO_FATAL_FAILURE(
        KillADrop(false, pages, folder, std::chrono::microseconds(delay_us(random))));
    ExpectWholePages(folder, false);
    left_by_kills += LeftoversIn(folder);
    ASSERT_NO_FATAL_FAILURE(DropToTheEnd(false, pages));
    EXPECT_EQ(LeftoversIn(folder), 0) << "round " << round << ": left after root's next run";
  }
  std::cout << "[          ] root, another user's pages: " << kRounds << " kills left "
            << left_by_kills << " new files\n";
}

// A conversion in another pid namespace (a container sharing the folder)
// stands paused while its new file has its short name, whose process id is
// no process out here; a sweep from here leaves that file to it, and the
// conversion ends as it would have.
TEST(LeftoverKillTest, AMakerInAnotherPidNamespaceKeepsItsNamedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root here";
  const std::string unshare = "/usr/bin/unshare";
  if (::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare;
  // The maker's id in its namespace: one that names no process out here.
  long pid_max = 32768;
  if (std::FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(file, "%ld", &pid_max) != 1) pid_max = 32768;
    std::fclose(file);
  }
  long inner = pid_max - 2;
  while (inner > 300 && (::kill(static_cast<pid_t>(inner), 0) == 0 || errno != ESRCH)) --inner;
  ScratchFolder folder, pause;
  const std::string page = folder.Write("page.html", OldPage(0));
  // In the new namespace the shell is process 1; the next process it
  // starts gets the id after the one written here.
  const std::string script = "echo " + std::to_string(inner - 1) +
                             " > /proc/sys/kernel/ns_last_pid || exit 99; "
                             "\"$0\" --pause-named \"$1\" \"$2\" & wait $!";
  Child run = Child::Start({unshare, "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", script,
                 BesideTheTest("convert_child"), pause.path().string(), page});
  ASSERT_TRUE(run.started());
  const long maker = WaitUntilNamed(run, pause.path().string());
  if (maker == 0) {
    GTEST_SKIP() << "no conversion could be started in a new pid namespace here "
                    "(unshare --pid --fork --mount-proc not permitted)";
  }
  ASSERT_EQ(maker, inner) << "the maker did not get the id asked for";
  const std::vector<std::string> named = LeftoverNames(folder);
  ASSERT_EQ(named.size(), 1u);
  ASSERT_EQ(named[0].rfind("~pagewash-" + std::to_string(inner) + "-", 0), 0u) << named[0];
  // A process out here that took the id since would keep the file by the
  // name alone: then this run shows nothing.
  if (::kill(static_cast<pid_t>(inner), 0) == 0) {
    GTEST_SKIP() << "process " << inner << " started out here meanwhile";
  }

  const int place = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(place, 0);
  EXPECT_EQ(file_io::RemoveLeftovers(place), 0u);
  ::close(place);
  EXPECT_EQ(LeftoverNames(folder), named) << "a live maker's file was removed";
  std::FILE* go = std::fopen((pause.path() / "go").c_str(), "w");
  ASSERT_NE(go, nullptr);
  std::fclose(go);
  EXPECT_EQ(run.Wait(), 0) << "the paused conversion failed";
  EXPECT_EQ(folder.Read("page.html"), NewPage(0));
  EXPECT_EQ(LeftoverNames(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace pagewash
