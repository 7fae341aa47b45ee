// A drop under a file size limit (`ulimit -f`) smaller than one of its
// results: that file keeps its old bytes, and the rest of the drop is
// converted, instead of SIGXFSZ ending the program at the first write
// past the limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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
// under the file size limit; its wait status.
int DropUnderLimit(const std::vector<std::string>& paths) {
  const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string child = (here / "drop_child").string();
  EXPECT_TRUE(std::filesystem::exists(child)) << child;
  std::vector<std::string> words{child};
  words.insert(words.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit limit {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(120);
    execv(argv[0], argv.data());
    _exit(121);
  }
  int status = -1;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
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
  const int status = DropUnderLimit(paths);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(paths[0]), "<p>small");
  EXPECT_EQ(ReadBytes(paths[1]), big);
  EXPECT_EQ(ReadBytes(paths[2]), "<p>small");
  // Nothing of the failed result stays beside it.
  EXPECT_EQ(NamesIn(folder.path()), std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace pagewash
