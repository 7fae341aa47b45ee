// Conversions in a process that runs out of file descriptors, as under
// `ulimit -n 16`: each conversion says so ("too many open files") instead
// of naming another cause, and a batch gives back what its waiting results
// hold and goes on with fewer. The limits are set in a child process.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/conversion_batch.h"
#include "core/convert.h"
#include "tests/core/convert_test_files.h"
#include "tests/support/page_conversion.h"

namespace pagewash {
namespace {

using test_support::kPage;
using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Runs `body` in a child process under a descriptor limit of `limit`; the
// number it returns is the child's exit status (-1: it did not exit).
int InChildWithLimit(rlim_t limit, const std::function<int()>& body) {
  return test_support::RunInChild([&] {
    const rlimit descriptors{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return 200;
    return body();
  });
}

// Leaves exactly `left` descriptors free under the limit: the others are
// taken by copies of /dev/null. False when the limit cannot be reached.
bool TakeAllBut(int left) {
  std::vector<int> taken;
  for (;;) {
    const int copy = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (copy < 0) break;
    taken.push_back(copy);
  }
  if (errno != EMFILE || static_cast<int>(taken.size()) < left) return false;
  for (int i = 0; i < left; ++i) {
    close(taken.back());
    taken.pop_back();
  }
  return true;
}

TEST(DescriptorLimitTest, EachStepOutOfDescriptorsSaysSo) {
  // However few descriptors are left, from none to enough, a conversion is
  // done or skipped as "too many open files", never for another reason,
  // and leaves the input and its folder as they were or converted.
  for (const bool overwrite : {true, false}) {
    bool converted_once = false;
    for (int left = 0; left <= 8; ++left) {
      SCOPED_TRACE(std::string(overwrite ? "overwrite" : "\"~\" file") + ", " +
                   std::to_string(left) + " left");
      ScratchFolder folder;
      const std::string input = folder.File("page.html");
      WriteBytes(input, kPage);
      const int got = InChildWithLimit(64, [&] {
        if (!TakeAllBut(left)) return 201;
        return static_cast<int>(
            ConvertFileWithOutcome(input, ConversionOptions{overwrite, false, false}).skipped);
      });
      ASSERT_LT(got, 200) << "the child could not set up the limit";
      const SkipReason reason = static_cast<SkipReason>(got);
      ASSERT_TRUE(reason == SkipReason::kNone || reason == SkipReason::kTooManyOpenFiles)
          << SkipReasonText(reason);
      if (left == 0) {
        EXPECT_EQ(reason, SkipReason::kTooManyOpenFiles);
      }
      std::set<std::string> names = {"page.html"};
      if (reason == SkipReason::kNone && !overwrite) names.insert("~page.html");
      EXPECT_EQ(NamesIn(folder.path()), names);
      const std::string output = overwrite ? input : folder.File("~page.html");
      if (reason == SkipReason::kNone) {
        EXPECT_EQ(ReadBytes(output), "ac");
        converted_once = true;
      } else {
        EXPECT_EQ(ReadBytes(input), kPage);
      }
    }
    EXPECT_TRUE(converted_once) << "no number of free descriptors was enough";
  }
}

TEST(DescriptorLimitTest, ABatchThatRunsOutPlacesWhatItHoldsAndGoesOnWithFewer) {
  // 16 descriptors, as `ulimit -n 16`: far fewer than a batch would keep
  // waiting (two each), yet every file is converted, in order.
  ScratchFolder folder;
  constexpr int kFiles = 40;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(folder.File("p" + std::to_string(i) + ".html"));
    WriteBytes(paths.back(), kPage + std::to_string(i));
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int got = InChildWithLimit(16, [&] {
    close(pipe_ends[0]);
    ConversionBatch batch(ConversionBatch::kMostWaiting);
    for (const std::string& path : paths) batch.Convert(path, ConversionOptions{true, false, false});
    batch.Finish();
    std::string reasons;
    for (const ConversionOutcome& outcome : batch.outcomes()) {
      reasons += static_cast<char>('a' + static_cast<int>(outcome.skipped));
    }
    return write(pipe_ends[1], reasons.data(), reasons.size()) ==
                   static_cast<ssize_t>(reasons.size())
               ? 0
               : 1;
  });
  close(pipe_ends[1]);
  std::string reasons(kFiles + 1, '\0');
  const ssize_t read_back = read(pipe_ends[0], reasons.data(), reasons.size());
  close(pipe_ends[0]);
  ASSERT_EQ(got, 0);
  ASSERT_EQ(read_back, kFiles);
  reasons.resize(kFiles);
  EXPECT_EQ(reasons, std::string(kFiles, 'a')) << "'a' is converted, 'a' + n the n-th reason";
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadBytes(paths[i]), "ac" + std::to_string(i));
  EXPECT_EQ(NamesIn(folder.path()).size(), std::size_t{kFiles});
}

}  // namespace
}  // namespace pagewash
