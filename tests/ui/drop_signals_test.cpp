// A drop converts on threads of its own: the signals that end the program
// must land in none of them, and one sent during a drop ends the program
// after the files under way, with no further file started.

#include "ui/drop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "ui/drop_intake.h"

namespace pagewash {
namespace {

// Runs `body` in a child process, which writes what it saw to the pipe
// given it; what it wrote, and how it ended.
struct ChildEnd {
  std::string written;
  int exit_code = -1;     // -1: it did not exit by itself
  int ending_signal = 0;  // 0: it exited
};

template <typename Body>
ChildEnd InChild(Body body) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  test_support::Child child = test_support::Child::Fork([&] {
    ::close(ends[0]);
    body(ends[1]);
    return 0;
  });
  ::close(ends[1]);
  ChildEnd end;
  char buffer[64];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) end.written.append(buffer, got);
  ::close(ends[0]);
  end.exit_code = child.Wait();
  end.ending_signal = child.EndingSignal();
  return end;
}

void Say(int fd, const std::string& text) {
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

bool Blocks(int signal) {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return ::sigismember(&now, signal) == 1;
}

TEST(EndingSignalsHeldForDrop, WorkersStartedMeanwhileHoldThemAndOneSentLandsAtTheEnd) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(signal));
    const ChildEnd end = InChild([signal](int out) {
      Say(out, Blocks(signal) ? "held before;" : "");
      {
        const EndingSignalsHeldForDrop held;
        bool worker_holds = false;
        std::thread([&] { worker_holds = Blocks(signal); }).join();
        Say(out, worker_holds ? "worker holds;" : "worker takes;");
        Say(out, held.Pending() ? "pending early;" : "");
        ::kill(::getpid(), signal);
        Say(out, held.Pending() ? "pending;" : "not pending;");
      }
      Say(out, "outlived the hold;");
    });
    EXPECT_EQ(end.written, "worker holds;pending;");
    EXPECT_EQ(end.ending_signal, signal) << "exit code " << end.exit_code;
  }
}

int g_asked = 0;

// The checkbox's query is asked on the window's thread for each file in
// turn: the third time, a SIGTERM comes.
bool TermOnTheThirdFile() {
  if (++g_asked == 3) ::kill(::getpid(), SIGTERM);
  return false;
}

TEST(EndingSignalsHeldForDrop, ASignalDuringADropStopsItAfterTheFilesUnderWay) {
  const test_support::ScratchFolder folder;
  std::vector<std::string> paths;
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(folder.Write("p" + std::to_string(i) + ".html", "x<script>y</script>"));
  }
  const ChildEnd end = InChild([&](int) {
    g_asked = 0;
    ProcessDroppedFiles(JoinDroppedPaths(paths), TermOnTheThirdFile);
  });
  EXPECT_EQ(end.ending_signal, SIGTERM) << "exit code " << end.exit_code;
  // Every file converted is whole; the last ones were never started; no
  // other name was left in the folder.
  int converted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == 'p') continue;
    ASSERT_EQ(name[0], '~') << name;
    EXPECT_EQ(folder.Read(name), "x") << name;
    ++converted;
  }
  EXPECT_LT(converted, kFiles / 2);
  EXPECT_FALSE(folder.Exists("~p" + std::to_string(kFiles - 1) + ".html"));
}

}  // namespace
}  // namespace pagewash
