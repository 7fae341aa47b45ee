// Rules of the Linux file layer at their edges, where a plausible slip in
// the code (a mode bit test too narrow, root's exemption dropped, a folder
// opened one way only) changes what a user may have replaced. Rows that
// need other users run the conversion helper under spare user ids through
// setpriv when the test runs as root, and are skipped otherwise.

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/convert.h"
#include "tests/support/scratch_folder.h"

extern char** environ;

namespace pagewash {
namespace {

using test_support::ScratchFolder;

const std::string kPage = "a<script>b</script>c";
const std::string kStripped = "ac";

constexpr uid_t kOwner = 62401;   // converts, owns the files dropped
constexpr uid_t kOther = 62402;   // plants links, owns files in shared folders
constexpr uid_t kThird = 62403;   // owns a shared folder

std::string NoOtherUsers() {
  if (geteuid() != 0) return "switching to other users needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "no /usr/bin/setpriv";
  return "";
}

bool ProtectedSymlinks() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return setting >> value && value != 0;
}

std::filesystem::path Helper() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "convert_child";
}

// The reason the helper gives for converting `path` as `uid`, or as this
// process's user for a uid of 0.
SkipReason ConvertAs(uid_t uid, const std::string& path, bool overwrite) {
  if (uid == 0) return ConvertFileWithOutcome(path, ConversionOptions{overwrite, false}).skipped;
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups",
                                   Helper().string()};
  if (!overwrite) args.push_back("--copy");
  args.push_back(path);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  EXPECT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "the helper failed";
  return static_cast<SkipReason>(WEXITSTATUS(status));
}

void Make(const std::string& path, const std::string* bytes, uid_t owner, mode_t mode) {
  if (bytes == nullptr) {
    std::filesystem::create_directory(path);
  } else {
    std::ofstream(path, std::ios::binary) << *bytes;
  }
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}
void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
  Make(path, nullptr, owner, mode);
}
void MakeFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  Make(path, &bytes, owner, mode);
}
void MakeLink(const std::string& target, const std::string& path, uid_t owner) {
  std::filesystem::create_symlink(target, path);
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Look {
  bool link = false;
  uid_t owner = 0;
  mode_t mode = 0;
};
Look LookAt(const std::string& path) {
  struct stat entry {};
  EXPECT_EQ(lstat(path.c_str(), &entry), 0) << path;
  return Look{S_ISLNK(entry.st_mode), entry.st_uid, entry.st_mode & 07777};
}

struct Row {
  const char* why;
  uid_t as;  // 0: root, in this process
  bool overwrite;
  const char* drop;
  SkipReason expected;
  std::function<void(const ScratchFolder&)> make;
  std::function<void(const ScratchFolder&)> check;
};

TEST(FileRulesAtTheirEdges, AsUsers) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const auto in = [](const ScratchFolder& f, const char* name) { return f.File(name); };
  // The owner's own file that a link in a shared folder points at.
  const auto home_page = [&](const ScratchFolder& f) {
    MakeFolder(in(f, "home"), kOwner, 0755);
    MakeFile(in(f, "home/page.html"), kPage, kOwner, 0644);
  };
  const SkipReason refused_link =
      ProtectedSymlinks() ? SkipReason::kAccessDenied : SkipReason::kUnsafeLink;

  const Row rows[] = {
      // Links: only a sticky folder that is also world-writable keeps other
      // users' links from being followed.
      {"another user's link in a sticky folder that only its group may write is followed",
       kOwner, true, "team/page.html", SkipReason::kNone,
       [&](const ScratchFolder& f) {
         home_page(f);
         MakeFolder(in(f, "team"), 0, 01775);
         MakeLink("../home/page.html", in(f, "team/page.html"), kOther);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(Read(in(f, "home/page.html")), kStripped);
         EXPECT_TRUE(LookAt(in(f, "team/page.html")).link);
       }},
      {"another user's link in a sticky world-writable folder that its group may not write "
       "is not followed",
       kOwner, true, "shared/page.html", refused_link,
       [&](const ScratchFolder& f) {
         home_page(f);
         MakeFolder(in(f, "shared"), 0, 01757);
         MakeLink("../home/page.html", in(f, "shared/page.html"), kOther);
       },
       [&](const ScratchFolder& f) { EXPECT_EQ(Read(in(f, "home/page.html")), kPage); }},

      // Root may replace anyone's entry in a sticky folder, also where a
      // third user owns the folder.
      {"root rewrites another user's file in a sticky folder a third user owns", 0, true,
       "shared/page.html", SkipReason::kNone,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "shared"), kThird, 01777);
         MakeFile(in(f, "shared/page.html"), kPage, kOther, 0644);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(Read(in(f, "shared/page.html")), kStripped);
         EXPECT_EQ(LookAt(in(f, "shared/page.html")).owner, kOther);
       }},
      {"root replaces another user's \"~\" file in a sticky folder a third user owns", 0, false,
       "shared/page.html", SkipReason::kNone,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "shared"), kThird, 01777);
         MakeFile(in(f, "shared/page.html"), kPage, kOwner, 0644);
         MakeFile(in(f, "shared/~page.html"), "old", kOther, 0644);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(Read(in(f, "shared/~page.html")), kStripped);
         EXPECT_EQ(Read(in(f, "shared/page.html")), kPage);
       }},

      // Read-only means no write bit for anyone, not "none for the owner".
      {"root rewrites a file that only its group may write (0464)", 0, true, "open/page.html",
       SkipReason::kNone,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "open"), kOwner, 0755);
         MakeFile(in(f, "open/page.html"), kPage, kOwner, 0464);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(Read(in(f, "open/page.html")), kStripped);
         EXPECT_EQ(LookAt(in(f, "open/page.html")).mode, mode_t{0464});
       }},
      {"root leaves a file alone that nobody may write (0444)", 0, true, "open/page.html",
       SkipReason::kReadOnly,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "open"), kOwner, 0755);
         MakeFile(in(f, "open/page.html"), kPage, kOwner, 0444);
       },
       [&](const ScratchFolder& f) { EXPECT_EQ(Read(in(f, "open/page.html")), kPage); }},

      // A folder that its user may write and search but not list.
      {"a file in a folder of mode 0333 is rewritten", kOwner, true, "blind/page.html",
       SkipReason::kNone,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "blind"), 0, 0755);
         MakeFile(in(f, "blind/page.html"), kPage, kOwner, 0644);
         ASSERT_EQ(lchown(in(f, "blind").c_str(), kOwner, kOwner), 0);
         ASSERT_EQ(chmod(in(f, "blind").c_str(), 0333), 0);
       },
       [&](const ScratchFolder& f) { EXPECT_EQ(Read(in(f, "blind/page.html")), kStripped); }},
      {"a file in a folder of mode 0333 gets its \"~\" file", kOwner, false, "blind/page.html",
       SkipReason::kNone,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "blind"), 0, 0755);
         MakeFile(in(f, "blind/page.html"), kPage, kOwner, 0644);
         ASSERT_EQ(lchown(in(f, "blind").c_str(), kOwner, kOwner), 0);
         ASSERT_EQ(chmod(in(f, "blind").c_str(), 0333), 0);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(Read(in(f, "blind/~page.html")), kStripped);
         EXPECT_EQ(Read(in(f, "blind/page.html")), kPage);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    row.make(folder);
    const SkipReason got = ConvertAs(row.as, folder.File(row.drop), row.overwrite);
    EXPECT_EQ(SkipReasonText(got), std::string(SkipReasonText(row.expected)));
    row.check(folder);
  }
}

}  // namespace
}  // namespace pagewash
