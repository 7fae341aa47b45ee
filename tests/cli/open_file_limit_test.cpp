// pagewash-cli under a low open-file limit (ulimit -n): the run fits its
// workers and what they hold into the limit and converts every file, and a
// soft limit below the hard one is raised first.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/cli/runner/descriptor_share.h"
#include "app/cli/run_cli.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

using test_support::ScratchFolder;

constexpr int kFiles = 300;

// Runs `body` in a child process under the soft and hard open-file limits
// given, its output gone; the child's exit status (-1: it did not exit, 200:
// the limits could not be set).
int InChildWithLimits(rlim_t soft, rlim_t hard, const std::function<int()>& body) {
  return test_support::RunInChild(
      [&] {
        const rlimit limits{soft, hard};
        if (setrlimit(RLIMIT_NOFILE, &limits) != 0) return 200;
        return body();
      },
      test_support::ChildOutput::kDiscarded);
}

TEST(OpenFileLimit, ARunWithManyJobsUnderALowLimitConvertsEveryFile) {
  const struct {
    const char* why;
    rlim_t soft, hard;
  } rows[] = {
      {"soft and hard limit 48", 48, 48},
      {"soft limit 48 below a hard 4096", 48, 4096},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "site");
    for (int i = 0; i < kFiles; ++i) {
      folder.Write("site/p" + std::to_string(i) + ".html", "a<script>b</script>c");
    }
    const std::string site = folder.File("site");
    EXPECT_EQ(InChildWithLimits(row.soft, row.hard, [&] { return RunCli({"-j", "64", "-r", site}); }),
              0);
    int converted = 0;
    for (int i = 0; i < kFiles; ++i) {
      converted += folder.Read("site/~p" + std::to_string(i) + ".html") == "ac";
    }
    EXPECT_EQ(converted, kFiles);
  }
}

TEST(OpenFileLimit, ASoftLimitBelowTheHardOneIsRaised) {
  // 2: the soft limit stayed; 3: the run's shape does not follow the
  // raised limit.
  EXPECT_EQ(InChildWithLimits(48, 4096, [] {
              const RunShape shape = ShapeForOpenFileLimit(64);
              rlimit now{};
              if (getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != 4096) return 2;
              const RunShape expected = ShapeForLimit(64, 4096);
              return shape.jobs == expected.jobs &&
                             shape.share.most_waiting_in_all == expected.share.most_waiting_in_all
                         ? 0
                         : 3;
            }),
            0);
}

}  // namespace
}  // namespace pagewash::cli
