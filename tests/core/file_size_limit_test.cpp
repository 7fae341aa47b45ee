// A drop under a file size limit (`ulimit -f`) smaller than one of its
// results: that file keeps its old bytes, and the rest of the drop is
// converted, instead of SIGXFSZ ending the program at the first write
// past the limit.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/core/convert_test_files.h"

namespace pagewash {
namespace {

using test_support::ScratchFolder;
using testing::NamesIn;
using testing::ReadBytes;
using testing::WriteBytes;

constexpr rlim_t kLimit = 16 << 10;

// drop_child converts `paths` as one drop with "Overwrite files" checked,
// under the file size limit; its run.
test_support::Child DropUnderLimit(const std::vector<std::string>& paths) {
  const std::string child = test_support::BesideTheTest("drop_child");
  EXPECT_TRUE(std::filesystem::exists(child)) << child;
  std::vector<std::string> words{child};
  words.insert(words.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return test_support::Child::Fork([&] {
    const struct rlimit limit {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
    execv(argv[0], argv.data());
    return 121;
  });
}

TEST(FileSizeLimit, ADropGoesOnPastAResultOverTheLimit) {
  ScratchFolder folder;
  const std::string small = "<p>small<script>x</script>";
  const std::string big = std::string(4 * kLimit, 'x') + "<script>x</script>";
  const std::vector<std::string> names{"a.html", "big.html", "c.html"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(folder.File(name));
    WriteBytes(paths.back(), name == "big.html" ? big : small);
  }
  test_support::Child run = DropUnderLimit(paths);
  const int exit_code = run.Wait();
  ASSERT_GE(exit_code, 0) << "ended by signal " << run.EndingSignal();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(ReadBytes(paths[0]), "<p>small");
  EXPECT_EQ(ReadBytes(paths[1]), big);
  EXPECT_EQ(ReadBytes(paths[2]), "<p>small");
  // Nothing of the failed result stays beside it.
  EXPECT_EQ(NamesIn(folder.path()), std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace pagewash
