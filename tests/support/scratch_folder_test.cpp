// The scratch folder that the other tests stand on: that it is new and
// private, that it goes whole whatever is left in it, and that the folders
// of other-user scenarios get exactly the owner and mode asked for.
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#endif

namespace pagewash::test_support {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFolderTest, IsNewEmptyAndItsOwn) {
  const ScratchFolder one;
  const ScratchFolder two;
  EXPECT_NE(one.path(), two.path());
  ASSERT_TRUE(fs::is_directory(one.path()));
  EXPECT_TRUE(fs::is_empty(one.path()));
  EXPECT_EQ(one.path(), fs::temp_directory_path() / one.path().filename());
#ifndef _WIN32
  struct stat entry;
  ASSERT_EQ(stat(one.path().c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 07777, 0700u);
  EXPECT_EQ(entry.st_uid, geteuid());
#endif
}

TEST(ScratchFolderTest, WritesReadsAndRefusesWhatCannotBeWritten) {
  const ScratchFolder folder;
  const std::string path = folder.Write("a.html", std::string("a\0b", 3));
  EXPECT_EQ(path, folder.File("a.html"));
  EXPECT_EQ(folder.Read("a.html"), std::string("a\0b", 3));
  EXPECT_TRUE(folder.Exists("a.html"));
  EXPECT_FALSE(folder.Exists("b.html"));
  EXPECT_EQ(folder.Read("b.html"), "");
  EXPECT_THROW(folder.Write("no-such-folder/a.html", "x"), std::runtime_error);
}

// What tests leave behind: read-only files in read-only folders, links to
// outside, a link to the folder itself. All of it goes, and only it.
void LeaveAMess(const ScratchFolder& folder, [[maybe_unused]] const fs::path& outside) {
  fs::create_directories(folder.path() / "deep/er");
  folder.Write("deep/er/page.html", "x");
  fs::permissions(folder.path() / "deep/er/page.html", fs::perms::owner_read);
  fs::permissions(folder.path() / "deep/er", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(folder.path() / "deep", fs::perms::owner_read | fs::perms::owner_exec);
#ifndef _WIN32
  fs::create_symlink(outside, folder.path() / "outside");
  fs::create_directory_symlink(folder.path(), folder.path() / "self");
#endif
}

TEST(ScratchFolderTest, GoesWithEverythingLeftInItAndNothingElse) {
  const ScratchFolder keeper;
  const std::string kept = keeper.Write("kept.html", "kept");
  fs::path gone;
  {
    const ScratchFolder folder;
    gone = folder.path();
    LeaveAMess(folder, kept);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(keeper.Read("kept.html"), "kept");
}

#ifndef _WIN32
// Root removes anything; the read-only folders are the fault of a user
// who is not root, so the same mess is left by one.
constexpr uid_t kPlainUser = 61901;
constexpr gid_t kPlainGroup = 61901;

void BecomePlainUser() {
  if (setgroups(0, nullptr) != 0 || setgid(kPlainGroup) != 0 || setuid(kPlainUser) != 0) {
    std::_Exit(90);
  }
}

TEST(ScratchFolderTest, GoesWithEverythingAlsoForAUserWhoIsNotRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const ScratchFolder temporary({kPlainUser, kPlainGroup, 0700});
  const ScratchFolder keeper;
  const std::string kept = keeper.Write("kept.html", "kept");
  EXPECT_EXIT(
      {
        BecomePlainUser();
        setenv("TMPDIR", temporary.path().c_str(), 1);
        { const ScratchFolder folder; LeaveAMess(folder, kept); }
        std::_Exit(fs::is_empty(temporary.path()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(keeper.Read("kept.html"), "kept");
}

struct Look {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

Look LookAt(const std::string& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return {0, 0, 0};
  return {entry.st_uid, entry.st_gid, entry.st_mode & 07777};
}

TEST(ScratchFolderTest, GivesFoldersTheOwnerAndModeOfAScenario) {
  if (geteuid() != 0) GTEST_SKIP() << "giving folders away needs root";
  const ScratchFolder root({0, 0, 0755});
  const struct Row {
    const char* why;
    const char* name;
    FolderAccess access;
  } rows[] = {
      {"a sticky folder open to all, like /tmp", "shared", {0, 0, 01777}},
      {"another user's private home", "home", {61902, 61902, 0700}},
      {"a shared group's folder that passes its group on", "group", {61902, 61903, 02775}},
      {"a folder no one may enter", "closed", {61902, 61902, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string path = root.Folder(row.name, row.access);
    EXPECT_EQ(path, root.File(row.name));
    const Look look = LookAt(path);
    EXPECT_EQ(look.owner, row.access.owner);
    EXPECT_EQ(look.group, row.access.group);
    EXPECT_EQ(look.mode, row.access.mode);
  }
  const Look top = LookAt(root.path().string());
  EXPECT_EQ(top.mode, 0755u);
  EXPECT_EQ(top.owner, 0u);
}

TEST(ScratchFolderTest, RefusesAFolderItCannotLayOut) {
  const ScratchFolder folder;
  const FolderAccess mine{geteuid(), getegid(), 0755};
  folder.Folder("twice", mine);
  EXPECT_THROW(folder.Folder("twice", mine), std::runtime_error);
  EXPECT_THROW(folder.Folder("no-such-folder/inner", mine), std::exception);
}

TEST(ScratchFolderTest, ThrowsAndLeavesNothingWhenTheOwnerCannotBeGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const ScratchFolder temporary({kPlainUser, kPlainGroup, 0700});
  // Only root may give a file away: as a plain user the chown fails.
  EXPECT_EXIT(
      {
        BecomePlainUser();
        setenv("TMPDIR", temporary.path().c_str(), 1);
        bool threw = false;
        try {
          const ScratchFolder given({0, 0, 0755});
        } catch (const std::system_error&) {
          threw = true;
        }
        std::_Exit(threw && fs::is_empty(temporary.path()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace pagewash::test_support
