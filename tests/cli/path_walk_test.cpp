// The walk on real folders: what it hands on, in what order, and what it
// does when the tree changes under it. POSIX only: links and the handles
// the walk holds are the POSIX layer's.
#include "app/cli/walk/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

using test_support::ScratchFolder;

struct Seen {
  WalkStepKind kind;
  std::string path;  // below the scratch folder
  std::string reason;
  bool has_folder = false;
};

// Writes `name` below the scratch folder, making the folders it names.
void Put(const ScratchFolder& scratch, const std::string& name) {
  std::filesystem::create_directories(std::filesystem::path(scratch.File(name)).parent_path());
  ASSERT_EQ(scratch.Write(name, "x"), scratch.File(name));
  ASSERT_TRUE(scratch.Exists(name)) << name;
}

std::vector<Seen> WalkOf(const ScratchFolder& scratch, const std::string& root,
                         const std::function<bool(const WalkStep&)>& also = nullptr) {
  WalkControls controls;
  std::string problem;
  EXPECT_TRUE(MakeWalkControls(CliOptions{}, controls, problem));
  std::vector<Seen> seen;
  const std::string top = scratch.path().string() + "/";
  WalkFolder(scratch.File(root), controls, [&](WalkStep&& step) {
    Seen one{step.kind, step.path.substr(top.size()), step.reason ? step.reason : "",
             step.folder != nullptr};
    if (step.kind == WalkStepKind::kUnreadableFolder) one.reason = std::to_string(step.error);
    seen.push_back(one);
    return also ? also(step) : true;
  });
  return seen;
}

TEST(WalkFolder, FilesInByteOrderDepthFirstEachWithItsFolder) {
  ScratchFolder scratch;
  for (const char* name : {"t/b.html", "t/a/z.html", "t/a/y.htm", "t/c.txt", "t/B.html"}) {
    Put(scratch, name);
  }
  const std::vector<Seen> seen = WalkOf(scratch, "t");
  std::vector<std::string> paths;
  for (const Seen& one : seen) {
    EXPECT_EQ(one.kind, WalkStepKind::kFile) << one.path;
    EXPECT_TRUE(one.has_folder) << one.path;
    paths.push_back(one.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"t/B.html", "t/a/y.htm", "t/a/z.html", "t/b.html"}));
}

// Backups are never inputs: names with the suffix and the backup folder are
// passed over; each file carries its path below the root, where its backup
// goes under a backup folder.
TEST(WalkFolder, PassesOverBackupsAndGivesPathsBelowTheRoot) {
  ScratchFolder scratch;
  for (const char* name : {"t/a.html", "t/a.html.old.html", "t/keep/a.html", "t/s/b.html"}) {
    Put(scratch, name);
  }
  CliOptions options;
  options.backup = true;
  options.backup_suffix = ".old.html";
  WalkControls controls;
  std::string problem;
  ASSERT_TRUE(MakeWalkControls(options, controls, problem));
  FolderError error;
  ASSERT_TRUE(OpenWalkRoot(scratch.File("t/keep"), controls.backup_folder, error));
  std::vector<std::string> seen;
  const std::string top = scratch.path().string() + "/";
  WalkFolder(scratch.File("t"), controls, [&](WalkStep&& step) {
    seen.push_back(step.path.substr(top.size()) + " " +
                   (step.kind == WalkStepKind::kFile ? step.relative : step.reason));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "t/a.html a.html",
                      "t/a.html.old.html a backup (its name ends in the backup suffix)",
                      "t/keep the backup folder", "t/s/b.html s/b.html"}));
}

// A sub-folder swapped for a link to another folder after its parent was
// listed: a walk that opened it by its path would now walk the other folder.
TEST(WalkFolder, FolderSwappedForALinkAfterListingIsPassedOver) {
  ScratchFolder scratch;
  Put(scratch, "t/a.html");
  Put(scratch, "t/sub/in-tree.html");
  Put(scratch, "victim/outside.html");
  const std::vector<Seen> seen = WalkOf(scratch, "t", [&](const WalkStep& step) {
    if (step.path.size() >= 6 && step.path.compare(step.path.size() - 6, 6, "a.html") == 0) {
      std::filesystem::rename(scratch.File("t/sub"), scratch.File("sub-moved"));
      std::filesystem::create_directory_symlink(scratch.File("victim"), scratch.File("t/sub"));
    }
    return true;
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "t/a.html");
  EXPECT_EQ(seen[1].kind, WalkStepKind::kPassedOver);
  EXPECT_EQ(seen[1].path, "t/sub");
  EXPECT_EQ(seen[1].reason, "a link to a folder");
}

// A folder renamed away after listing is no longer there: the files that
// were in it are left out, without a failure; one renamed into its place
// by a link is never followed, and the folder's own handle keeps the walk
// inside the folder it opened even when that folder moves.
TEST(WalkFolder, ChangesAfterListing) {
  ScratchFolder scratch;
  Put(scratch, "t/a.html");
  Put(scratch, "t/gone/x.html");
  Put(scratch, "t/moves/m1.html");
  Put(scratch, "t/moves/m2.html");
  Put(scratch, "victim/m2.html");
  const std::vector<Seen> seen = WalkOf(scratch, "t", [&](const WalkStep& step) {
    const std::string name = step.path.substr(step.path.find_last_of('/') + 1);
    if (name == "a.html") std::filesystem::remove_all(scratch.File("t/gone"));
    if (name == "m1.html") {
      // The folder being walked moves away and a link to another takes its
      // name: the rest of its files are still its own.
      std::filesystem::rename(scratch.File("t/moves"), scratch.File("moved"));
      std::filesystem::create_directory_symlink(scratch.File("victim"), scratch.File("t/moves"));
    }
    return true;
  });
  std::vector<std::string> paths;
  for (const Seen& one : seen) paths.push_back(one.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"t/a.html", "t/moves/m1.html", "t/moves/m2.html"}));
}

TEST(WalkFolder, StopsWhenTheTakerSaysSoAndReportsARootItCannotOpen) {
  ScratchFolder scratch;
  for (int i = 0; i < 10; ++i) Put(scratch, "t/f" + std::to_string(i) + ".html");
  int taken = 0;
  const std::vector<Seen> seen = WalkOf(scratch, "t", [&](const WalkStep&) { return ++taken < 3; });
  EXPECT_EQ(seen.size(), 3u);
  const std::vector<Seen> missing = WalkOf(scratch, "no-such-folder");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].kind, WalkStepKind::kUnreadableFolder);
  EXPECT_EQ(missing[0].reason, std::to_string(ENOENT));
  Put(scratch, "plain.html");
  const std::vector<Seen> not_a_folder = WalkOf(scratch, "plain.html");
  ASSERT_EQ(not_a_folder.size(), 1u);
  EXPECT_EQ(not_a_folder[0].reason, std::to_string(ENOTDIR));
}

// A walk shared out among helpers, which open and list folders ahead of it
// and prepare each file where they find it: the same steps in the same
// order as the walk on one thread, over a tree wide and deep enough that
// helpers run ahead, with several roots walked as one, each file prepared
// once and its preparation carried to it; a taker that says stop ends the
// walk there, however far ahead the helpers are.
TEST(WalkFolders, SharedOutGivesTheStepsOfTheWalkOnOneThreadInItsOrder) {
  ScratchFolder scratch;
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "t/d" + std::to_string(d);
    for (const char* name : {"/a.html", "/b.html", "/~c.html", "/notes.txt", "/in/deep/e.htm",
                             "/in/f.html"}) {
      Put(scratch, folder + name);
    }
    if (d % 7 == 0) {
      ASSERT_EQ(::symlink("in", scratch.File(folder + "/link").c_str()), 0);
      ASSERT_EQ(::mkdir(scratch.File(folder + "/empty").c_str(), 0755), 0);
    }
  }
  Put(scratch, "u/z.html");
  WalkControls controls;
  std::string problem;
  ASSERT_TRUE(MakeWalkControls(CliOptions{}, controls, problem));
  const std::vector<std::string> roots{scratch.File("t"), scratch.File("no-such"),
                                       scratch.File("u"), scratch.File("t/d3")};
  const auto said = [](const WalkStep& step) {
    return std::to_string(static_cast<int>(step.kind)) + " " + step.path + " " +
           (step.reason ? step.reason : "") + " " + step.relative;
  };
  std::vector<std::string> alone;
  for (const std::string& root : roots) {
    WalkFolder(root, controls, [&](WalkStep&& step) {
      alone.push_back(said(step));
      return true;
    });
  }
  ASSERT_GT(alone.size(), 200u);

  WalkSharing sharing;
  sharing.helpers = 3;
  sharing.most_ahead = 4;
  sharing.prepare = [&](WalkStep& step, unsigned worker) {
    EXPECT_LE(worker, 3u);
    step.prepared = std::make_shared<std::string>("prepared " + step.path);
  };
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> shared;
    WalkFolders(roots, controls, sharing, [&](WalkStep&& step) {
      if (step.kind == WalkStepKind::kFile) {
        EXPECT_TRUE(step.folder != nullptr) << step.path;
        EXPECT_EQ(step.prepared ? *static_cast<const std::string*>(step.prepared.get()) : "",
                  "prepared " + step.path);
      } else {
        EXPECT_EQ(step.prepared, nullptr) << step.path;
      }
      shared.push_back(said(step));
      return true;
    });
    ASSERT_EQ(shared, alone) << "round " << round;
  }
  std::vector<std::string> stopped;
  WalkFolders(roots, controls, sharing, [&](WalkStep&& step) {
    stopped.push_back(said(step));
    return stopped.size() < 50;
  });
  EXPECT_EQ(stopped, std::vector<std::string>(alone.begin(), alone.begin() + 50));
}

// Folders open in this process now.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Many roots walked as one, alone and shared out: each root's folder is let
// go once it is walked, so the folders held open stay few however many
// roots there are (a root held to the end of the walk would hold one each).
TEST(WalkFolders, ManyRootsHoldFewFoldersOpen) {
  ScratchFolder scratch;
  std::vector<std::string> roots;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "r" + std::to_string(i);
    Put(scratch, name + "/a.html");
    roots.push_back(scratch.File(name));
  }
  WalkControls controls;
  std::string problem;
  ASSERT_TRUE(MakeWalkControls(CliOptions{}, controls, problem));
  for (const unsigned helpers : {0u, 3u}) {
    WalkSharing sharing;
    sharing.helpers = helpers;
    sharing.most_ahead = 4;
    const std::size_t before = OpenDescriptors();
    std::size_t most = 0, files = 0;
    WalkFolders(roots, controls, sharing, [&](WalkStep&&) {
      ++files;
      most = std::max(most, OpenDescriptors() - before);
      return true;
    });
    EXPECT_EQ(files, roots.size());
    // The folders made ahead, the one walked, a listing's copy per thread.
    EXPECT_LE(most, sharing.most_ahead + 1 + 2 * (helpers + 1)) << helpers << " helpers";
  }
}

}  // namespace
}  // namespace pagewash::cli
