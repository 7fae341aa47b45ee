// The child processes that the race, kill and limit tests stand on: what a
// child's end reports, and that none outlives its object, however the test
// leaves it.
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace pagewash::test_support {
namespace {

// True when `pid` is no child of this process to wait for any more: it was
// reaped (the id is not taken again while the zombie stands).
bool Reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildTest, TellsAnExitFromASignal) {
  const struct {
    const char* why;
    int (*body)();
    int exit_code;
    int signal;
  } rows[] = {
      {"exits with 0", [] { return 0; }, 0, 0},
      {"exits with 201", [] { return 201; }, 201, 0},
      {"ends by SIGTERM", [] { return raise(SIGTERM), 3; }, -1, SIGTERM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Child child = Child::Fork(row.body);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(), row.exit_code);
    EXPECT_EQ(child.EndingSignal(), row.signal);
    EXPECT_EQ(child.Wait(), row.exit_code) << "a second wait tells the same";
    EXPECT_TRUE(Reaped(child.pid()));
    EXPECT_EQ(RunInChild(row.body), row.exit_code);
  }
}

TEST(ChildTest, OneThatRunsOnIsKilledAndReapedWithItsObject) {
  pid_t pid = -1;
  {
    Child child = Child::Fork([]() -> int {
      for (;;) pause();
    });
    ASSERT_TRUE(child.started());
    pid = child.pid();
    EXPECT_TRUE(child.Running());
    EXPECT_FALSE(child.EndsWithin(std::chrono::milliseconds(20)));
    EXPECT_EQ(child.EndingSignal(), 0);
  }
  EXPECT_TRUE(Reaped(pid));
  Child killed = Child::Fork([]() -> int {
    for (;;) pause();
  });
  killed.Kill();
  EXPECT_FALSE(killed.Running());
  EXPECT_EQ(killed.Wait(), -1);
  EXPECT_EQ(killed.EndingSignal(), SIGKILL);
}

TEST(ChildTest, OneThatEndsIsSeenToEnd) {
  Child child = Child::Fork([] { return 7; });
  ASSERT_TRUE(child.EndsWithin(std::chrono::minutes(2)));
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.Wait(), 7);
}

TEST(ChildTest, AProgramIsFoundInPathAndAMissingOneIsNotStarted) {
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 4"}), 4);
  EXPECT_EQ(StartProgram({"/no/such/program"}), -1);
  EXPECT_FALSE(Child::Start({"/no/such/program"}).started());
}

TEST(ChildTest, AnEndedProcessIsReaped) {
  const pid_t ended = EndedProcessId();
  ASSERT_GT(ended, 0);
  EXPECT_TRUE(Reaped(ended));
}

}  // namespace
}  // namespace pagewash::test_support
