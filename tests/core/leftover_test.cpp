// The short names of new files tell whether their maker is gone, and a
// conversion removes from its folder only the leftovers of makers that are:
// never a live process's new file, another user's file, or a name that only
// looks like one.

#include "core/files/linux/leftover_names_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/files/file_io_common.h"
#include "core/files/linux/linux_util.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace pagewash::file_io {
namespace {

using test_support::ScratchFolder;

TEST(MakerStampedName, SaysWhoMadeItAndStaysShort) {
  const std::uint32_t edges[][2] = {{0, 0}, {1, 0x0000000fu}, {4194304, 0xdeadbeefu},
                                    {0xffffffffu, 0xffffffffu}};
  std::set<std::string> seen;
  for (const auto& edge : edges) {
    for (int call = 0; call < 3; ++call) {
      const std::string name = MakerStampedName(edge[0], edge[1]);
      SCOPED_TRACE(name);
      // Short enough beside any legal output name: far below 255 bytes.
      EXPECT_LE(name.size(), 42u);
      EXPECT_TRUE(seen.insert(name).second) << "made twice";
      const std::optional<MakerStamp> stamp = ReadMakerStamp(name);
      ASSERT_TRUE(stamp);
      EXPECT_EQ(stamp->process_id, edge[0]);
      EXPECT_EQ(stamp->boot_tag, edge[1]);
    }
  }
}

TEST(MakerStampedName, OnlyItsOwnExactFormIsRead) {
  const struct {
    const char* name;
    const char* why;
  } rows[] = {
      {"~pagewash-0123abcd.tmp", "the earlier form, which names no maker"},
      {"~pagewash-12-0123abcd-1.tmp.bak", "something after .tmp"},
      {"x~pagewash-12-0123abcd-1.tmp", "something before the ~"},
      {"~pagewash-12-0123ABCD-1.tmp", "uppercase hex"},
      {"~pagewash-012-0123abcd-1.tmp", "a leading zero in the process id"},
      {"~pagewash-12-123abcd-1.tmp", "a boot tag of 7 digits"},
      {"~pagewash-12-00123abcd-1.tmp", "a boot tag of 9 digits"},
      {"~pagewash-12-0123abcd.tmp", "no counter"},
      {"~pagewash-12-0123abcd-.tmp", "an empty counter"},
      {"~pagewash-12-0123abcd-1-2.tmp", "a field too many"},
      {"~pagewash--0123abcd-1.tmp", "no process id"},
      {"~pagewash-4294967296-0123abcd-1.tmp", "a process id beyond 32 bits"},
      {"~pagewash-12-0123abcd-123456789.tmp", "a counter of 9 digits"},
      {"~pagewash-+12-0123abcd-1.tmp", "a sign"},
      {"~pagewash-12-0123abcd-1.TMP", "another case of the ending"},
      {"~pagewash-.tmp", "nothing between"},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(ReadMakerStamp(row.name)) << row.name << ": " << row.why;
    EXPECT_FALSE(MakerIsGone(row.name)) << row.name << ": " << row.why;
  }
}

// The id of a process that has ended and been reaped.
pid_t DeadProcessId() { return test_support::EndedProcessId(); }

// A child that waits until it is ended.
test_support::Child LiveProcess() {
  return test_support::Child::Fork([]() -> int {
    for (;;) ::pause();
  });
}

std::string NameOf(pid_t maker, std::uint32_t boot_tag) {
  return MakerStampedName(static_cast<std::uint32_t>(maker), boot_tag);
}

TEST(RemoveLeftovers, RemovesOnlyFilesWhoseMakerIsGone) {
  ASSERT_NE(ThisBootTag(), 0u) << "no boot id to test with";
  const pid_t dead = DeadProcessId();
  const test_support::Child live = LiveProcess();
  const std::uint32_t here = ThisBootTag();
  const std::uint32_t other_boot = here ^ 0x10000000u;
  const bool root = ::geteuid() == 0;

  // kMarked: a live maker holds its mark on the file, here this process
  // through a descriptor of its own, as a maker in another pid namespace
  // or on another machine would, whose process id is no process here.
  enum class Kind { kFile, kSecondLink, kOtherUsers, kLink, kFolder, kMarked };
  const struct Row {
    std::string name;
    Kind kind;
    bool removed;
    const char* why;
  } rows[] = {
      {NameOf(dead, here), Kind::kFile, true, "its maker ended in this boot"},
      {NameOf(::getpid(), other_boot), Kind::kFile, true,
       "made in another boot; its process id is taken by a live process now"},
      {NameOf(dead, 0), Kind::kFile, true, "boot unknown, but no process has the id"},
      {NameOf(live.pid(), here), Kind::kFile, false, "its maker is alive"},
      {NameOf(::getpid(), here), Kind::kFile, false, "this very process made it"},
      {NameOf(live.pid(), 0), Kind::kFile, false, "boot unknown and the id is alive"},
      {NameOf(dead, here), Kind::kSecondLink, false, "another name keeps it"},
      {NameOf(dead, here), Kind::kLink, false, "a link, not a new file"},
      {NameOf(dead, here), Kind::kFolder, false, "a folder, not a new file"},
      {NameOf(dead, here), Kind::kOtherUsers, true,
       "another user's file, swept by root, whose runs give new files their input's owner"},
      {NameOf(dead, here), Kind::kMarked, false,
       "a live maker's mark: its id is no process here (another pid namespace)"},
      {NameOf(dead, other_boot), Kind::kMarked, false,
       "a live maker's mark, made in another boot: another machine sharing the folder"},
      {"~pagewash-0123abcd.tmp", Kind::kFile, false, "the earlier form: no maker named"},
      {NameOf(dead, here) + "~", Kind::kFile, false, "only looks similar"},
      {"~" + NameOf(dead, here), Kind::kFile, false, "only looks similar"},
  };

  ScratchFolder folder;
  std::size_t expected_removals = 0;
  std::vector<int> marks;  // the live makers' descriptors, closed at the end
  for (const Row& row : rows) {
    if (row.kind == Kind::kOtherUsers && !root) continue;
    const std::string path = folder.File(row.name);
    switch (row.kind) {
      case Kind::kFolder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << row.name;
        break;
      case Kind::kLink:
        ASSERT_EQ(::symlink("target", path.c_str()), 0) << row.name;
        break;
      default:
        folder.Write(row.name, "complete new content");
        if (row.kind == Kind::kSecondLink) {
          ASSERT_EQ(::link(path.c_str(), folder.File("kept").c_str()), 0);
        }
        if (row.kind == Kind::kOtherUsers) {
          ASSERT_EQ(::chown(path.c_str(), 62101, 62101), 0);
        }
        if (row.kind == Kind::kMarked) {
          const int mark = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
          ASSERT_GE(mark, 0);
          ASSERT_TRUE(HoldMakersMark(mark)) << "no open file description locks here";
          marks.push_back(mark);
        }
    }
    expected_removals += row.removed;
  }

  const int place = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(place, 0);
  EXPECT_EQ(RemoveLeftovers(place), expected_removals);
  for (const Row& row : rows) {
    if (row.kind == Kind::kOtherUsers && !root) continue;
    struct stat entry;
    const bool there = ::lstat(folder.File(row.name).c_str(), &entry) == 0;
    EXPECT_EQ(there, !row.removed) << row.name << ": " << row.why;
  }
  // Their makers gone, the marked files go with the next sweep.
  for (const int mark : marks) ::close(mark);
  EXPECT_EQ(RemoveLeftovers(place), marks.size());
  ::close(place);
}

// A user other than root leaves another user's leftover alone, whatever
// its name says: only root's runs give new files away.
TEST(RemoveLeftovers, AUserLeavesAnotherUsersLeftover) {
  if (::geteuid() != 0) GTEST_SKIP() << "two spare users need root";
  ScratchFolder scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  const std::string leftover =
      scratch.Write(NameOf(DeadProcessId(), ThisBootTag()), "complete new content");
  ASSERT_EQ(::chown(leftover.c_str(), 62105, 62105), 0);
  ASSERT_EQ(::chmod(leftover.c_str(), 0644), 0);
  const int exit_code = test_support::RunInChild([&] {
    if (::setresgid(62106, 62106, 62106) != 0 || ::setresuid(62106, 62106, 62106) != 0) {
      return 100;
    }
    const int place = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (place < 0) return 101;
    return static_cast<int>(RemoveLeftovers(place));
  });
  ASSERT_GE(exit_code, 0) << "the child did not exit";
  EXPECT_EQ(exit_code, 0) << "100: no spare user, 101: no folder, else removed";
  struct stat entry;
  EXPECT_EQ(::lstat(leftover.c_str(), &entry), 0);
}

// A folder that may be written and searched but not read is opened as a
// mere place and cannot be listed: nothing is removed and nothing fails.
// Root reads every folder, so as root a spare user tries it.
TEST(RemoveLeftovers, AFolderThatCannotBeListedIsLeftAlone) {
  ScratchFolder scratch;
  const std::string folder = scratch.File("place");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string leftover = folder + "/" + NameOf(DeadProcessId(), ThisBootTag());
  std::FILE* file = std::fopen(leftover.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 62102, 62102), 0);
    ASSERT_EQ(::chown(leftover.c_str(), 62102, 62102), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);

  const int exit_code = test_support::RunInChild([&] {
    if (root && (::setresgid(62102, 62102, 62102) != 0 || ::setresuid(62102, 62102, 62102) != 0)) {
      return 100;
    }
    const int place = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place < 0) return 101;
    if (::openat(place, ".", O_RDONLY | O_DIRECTORY) >= 0) return 102;  // readable after all
    return static_cast<int>(RemoveLeftovers(place));
  });
  ASSERT_GE(exit_code, 0) << "the child did not exit";
  EXPECT_EQ(exit_code, 0) << "100: no spare user, 101: no place, 102: readable";
  ::chmod(folder.c_str(), 0700);
  struct stat entry;
  EXPECT_EQ(::lstat(leftover.c_str(), &entry), 0);
}

// The next conversion in a folder removes a dead maker's leftover there,
// leaves a live one's, and lists each folder once in the life of a process.
TEST(RemoveLeftovers, AConversionSweepsItsFolderOnce) {
  ScratchFolder folder;
  const test_support::Child live = LiveProcess();
  const std::string dead_ones = NameOf(DeadProcessId(), ThisBootTag());
  const std::string live_ones = NameOf(live.pid(), ThisBootTag());
  folder.Write(dead_ones, "complete new content");
  folder.Write(live_ones, "being written");
  const std::string page = folder.Write("page.html", "a<script>x</script>b");

  EXPECT_EQ(ConvertFileWithOutcome(page, ConversionOptions{true, false}).skipped,
            SkipReason::kNone);
  EXPECT_FALSE(folder.Exists(dead_ones));
  EXPECT_TRUE(folder.Exists(live_ones));
  EXPECT_EQ(folder.Read("page.html"), "ab");

  // Planted after the sweep: this process does not list the folder again.
  const std::string later = NameOf(DeadProcessId(), ThisBootTag());
  folder.Write(later, "complete new content");
  EXPECT_EQ(ConvertFileWithOutcome(page, ConversionOptions{false, false}).skipped,
            SkipReason::kNone);
  EXPECT_TRUE(folder.Exists(later));
}

// Indexed by signal number; atomic because the handler changes it in between the test's own steps.
std::atomic<int> delivered[NSIG];

void Count(int signal) { delivered[signal].fetch_add(1); }

// The signals that end a program on purpose wait while held, and land,
// each once, when the hold ends; a signal blocked before stays blocked.
TEST(CatchableSignalsHeld, HoldsTheEndingSignalsUntilItGoes) {
  const int held[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction counting {}, before[4];
  counting.sa_handler = Count;
  sigemptyset(&counting.sa_mask);
  // The counting handlers must stand before anything is sent, or the first signal to land would
  // end the test program. The old actions are kept by the same index for the end.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(::sigaction(held[i], &counting, &before[i]), 0);
  sigset_t blocked_before, old_mask;
  sigemptyset(&blocked_before);
  // SIGUSR2 is not one of the four; it shows whether the end of the hold restores the earlier mask
  // or merely unblocks signals.
  sigaddset(&blocked_before, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked_before, &old_mask), 0);

  {
    const CatchableSignalsHeld hold;
    for (int signal : held) {
      delivered[signal] = 0;
      // Sent to this very thread, whose mask the test examines; an unblocked signal would run
      // Count here and show up in the check below.
      ASSERT_EQ(::pthread_kill(::pthread_self(), signal), 0);
    }
    sigset_t pending;
    ::sigpending(&pending);
    // A count of 0 alone could also mean a lost signal; being pending shows that it is waiting.
    for (int signal : held) {
      EXPECT_EQ(delivered[signal].load(), 0) << "signal " << signal << " landed while held";
      EXPECT_TRUE(sigismember(&pending, signal)) << "signal " << signal;
    }
  }
  for (int signal : held) EXPECT_EQ(delivered[signal].load(), 1) << "signal " << signal;
  // With a null new set the next call changes nothing and only reads the current mask.
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGUSR2));
  for (int signal : held) EXPECT_FALSE(sigismember(&now, signal)) << "signal " << signal;

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Later tests in this process get the original actions back, so the ending signals work on it as
  // before.
  for (int i = 0; i < 4; ++i) ::sigaction(held[i], &before[i], nullptr);
}

}  // namespace
}  // namespace pagewash::file_io
