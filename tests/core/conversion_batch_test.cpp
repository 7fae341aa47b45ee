// A batch gives every file exactly what converting the files one by one
// gives, also where a later file is an earlier one's output, and a full disk
// or a kill in the middle of it leaves every file old or new.

#include "core/conversion_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/file_io_common.h"
#include "core/files/testing_hooks.h"
#include "tests/core/convert_test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>

#include "tests/support/child_process.h"
#endif

namespace pagewash {
namespace {

using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

struct Step {
  const char* name;
  bool overwrite;
};

struct Drop {
  const char* why;
  std::vector<std::pair<const char*, const char*>> files;  // name, content
  std::vector<Step> steps;
};

// The files of a folder with their contents.
std::vector<std::pair<std::string, std::string>> Contents(const ScratchFolder& folder) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const std::string& name : NamesIn(folder.path())) {
    contents.emplace_back(name, ReadBytes(folder.File(name)));
  }
  return contents;
}

// What the hook below throws once the output is about to be made.
enum class Thrown { kOutOfMemory, kFault };
Thrown thrown = Thrown::kOutOfMemory;

void ThrowBeforeTheOutput(file_io::seam::Moment moment, const std::string&) {
  if (moment != file_io::seam::Moment::kInputRead) return;
  if (thrown == Thrown::kOutOfMemory) throw std::bad_alloc();
  throw std::logic_error("a fault in the program");
}

// Memory that runs out during a conversion skips that file as out of
// memory, and the batch goes on; any other exception is no reason to skip
// a file: it leaves the batch, to end the program with what it says.
TEST(ConversionBatch, OnlyMemoryThatRunsOutIsOutOfMemory) {
  ScratchFolder folder;
  const std::string page = folder.File("page.html");
  WriteBytes(page, "a<script>b</script>c");
  file_io::SetHookForTesting(ThrowBeforeTheOutput);
  {
    thrown = Thrown::kOutOfMemory;
    ConversionBatch batch;
    batch.Convert(page, {true, false});
    ASSERT_EQ(batch.outcomes().size(), 1u);
    EXPECT_EQ(batch.outcomes()[0].skipped, SkipReason::kOutOfMemory);
  }
  {
    thrown = Thrown::kFault;
    ConversionBatch batch;
    EXPECT_THROW(batch.Convert(page, {true, false}), std::logic_error);
  }
  file_io::SetHookForTesting(nullptr);
  EXPECT_EQ(ReadBytes(page), "a<script>b</script>c");
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
}

TEST(ConversionBatch, GivesWhatConvertingOneByOneGives) {
  const char* page = "a<script>1</script>b<scr<script>2</script>ipt>3</script>c";
  const Drop drops[] = {
      {"each output is the next input", {{"c", page}}, {{"c", false}, {"~c", false}, {"~~c", false}}},
      {"an old output is replaced before it is read",
       {{"c", page}, {"~c", "old <script>x</script>"}},
       {{"c", false}, {"~c", false}}},
      {"the same file twice, overwritten", {{"c", page}}, {{"c", true}, {"c", true}}},
      {"rewritten, then copied", {{"c", page}}, {{"c", true}, {"c", false}}},
      {"copied, then the copy rewritten", {{"c", page}}, {{"c", false}, {"~c", true}}},
      {"case differs: still read after", {{"C", page}, {"~c", "x"}}, {{"C", false}, {"~c", false}}},
      {"independent files", {{"a", page}, {"b", "<script></script>"}, {"d", ""}},
       {{"a", false}, {"b", true}, {"d", false}}},
  };
  for (const Drop& drop : drops) {
    SCOPED_TRACE(drop.why);
    for (std::size_t most_waiting : {std::size_t{1}, std::size_t{2}, ConversionBatch::kMostWaiting}) {
      SCOPED_TRACE(most_waiting);
      ScratchFolder one_by_one, batched;
      for (const auto& [name, content] : drop.files) {
        WriteBytes(one_by_one.File(name), content);
        WriteBytes(batched.File(name), content);
      }
      std::vector<SkipReason> expected;
      for (const Step& step : drop.steps) {
        expected.push_back(
            ConvertFileWithOutcome(one_by_one.File(step.name), {step.overwrite, false}).skipped);
      }
      {
        ConversionBatch batch(most_waiting);
        for (const Step& step : drop.steps) {
          batch.Convert(batched.File(step.name), {step.overwrite, false});
        }
        batch.Finish();
        ASSERT_EQ(batch.outcomes().size(), drop.steps.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(batch.outcomes()[i].skipped, expected[i]) << "step " << i;
        }
      }
      EXPECT_EQ(Contents(batched), Contents(one_by_one));
    }
  }
}

TEST(ConversionBatch, CountsWhatEachFileLost) {
  ScratchFolder folder;
  WriteBytes(folder.File("a"), "x<script>1</script>y<script>22</script>");
  WriteBytes(folder.File("b"), "plain");
  ConversionBatch batch;
  batch.Convert(folder.File("a"), {false, false});
  batch.Convert(folder.File("b"), {false, false});
  batch.Convert(folder.File("missing"), {false, false});
  batch.Finish();
  ASSERT_EQ(batch.outcomes().size(), 3u);
  EXPECT_EQ(batch.outcomes()[0].skipped, SkipReason::kNone);
  EXPECT_EQ(batch.outcomes()[0].blocks_removed, 2);
  EXPECT_EQ(batch.outcomes()[0].bytes_removed, 37);
  EXPECT_EQ(batch.outcomes()[1].blocks_removed, 0);
  EXPECT_EQ(batch.outcomes()[2].skipped, SkipReason::kMissing);
  EXPECT_EQ(ReadBytes(folder.File("~a")), "xy");
  EXPECT_EQ(ReadBytes(folder.File("~b")), "plain");
}

#ifndef _WIN32
TEST(ConversionBatch, ReadsAWaitingOutputThroughALink) {
  const char* page = "p<script>1</script>q";
  for (bool output_existed : {false, true}) {
    // 2: the first result is being flushed, in the background, when the
    // link is read; otherwise it still gathers.
    for (std::size_t most_waiting : {std::size_t{2}, ConversionBatch::kMostWaiting}) {
      SCOPED_TRACE(output_existed ? "the link points to an old output" : "the link dangles");
      SCOPED_TRACE(most_waiting);
      ScratchFolder folder;
      WriteBytes(folder.File("c"), page);
      if (output_existed) WriteBytes(folder.File("~c"), "old");
      std::filesystem::create_symlink("~c", folder.path() / "link");
      ConversionBatch batch(most_waiting);
      batch.Convert(folder.File("c"), {false, false});
      batch.Convert(folder.File("link"), {false, false});
      batch.Finish();
      EXPECT_EQ(batch.outcomes()[1].skipped, SkipReason::kNone);
      EXPECT_EQ(ReadBytes(folder.File("~link")), "pq");
    }
  }
}

TEST(ConversionBatch, LeavesATildeFileThatAnotherProgramWroteWhileTheResultWaited) {
  struct Row {
    const char* why;
    bool existed;           // a "~" file stood there when the conversion looked
    const char* meanwhile;  // what another program writes to it before the placing
  };
  const Row rows[] = {
      {"made meanwhile", false, "theirs"},
      {"rewritten meanwhile", true, "theirs, longer"},
  };
  for (const Row& row : rows) {
    for (const bool named_from_the_start : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (named_from_the_start ? ", named file" : ""));
      file_io::SetNoUnnamedFilesForTesting(named_from_the_start);
      ScratchFolder folder;
      WriteBytes(folder.File("page.html"), "p<script>1</script>q");
      if (row.existed) WriteBytes(folder.File("~page.html"), "old");
      ConversionBatch batch;
      batch.Convert(folder.File("page.html"), {false, false});
      if (row.existed) {
        // The earlier "~" file is leased while the result waits: the other
        // program's open for writing breaks the lease and would wait for it
        // to be let go (45 s at most, the kernel's lease-break time, with
        // the holder in this very thread). Told to wait instead, it writes
        // once the batch has let the file go.
        const int writer =
            open(folder.File("~page.html").c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
        const int open_error = errno;
        if (writer >= 0) close(writer);
        EXPECT_EQ(writer, -1) << "the earlier \"~\" file was not leased";
        EXPECT_EQ(open_error, EWOULDBLOCK);
        batch.Finish();
        EXPECT_EQ(ReadBytes(folder.File("~page.html")), "old") << "the waiting writer's file went";
        WriteBytes(folder.File("~page.html"), row.meanwhile);
      } else {
        WriteBytes(folder.File("~page.html"), row.meanwhile);
        batch.Finish();
      }
      file_io::SetNoUnnamedFilesForTesting(false);
      EXPECT_EQ(batch.outcomes()[0].skipped, SkipReason::kChangedMeanwhile);
      EXPECT_EQ(ReadBytes(folder.File("~page.html")), row.meanwhile);
      EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html", "~page.html"}));
    }
  }
}

// A rename breaks no lease: an earlier "~" file that another program's file
// replaced by a rename while the result waited is told by its identity.
TEST(ConversionBatch, LeavesATildeFileThatAnotherProgramRenamedInWhileTheResultWaited) {
  for (const bool named_from_the_start : {false, true}) {
    SCOPED_TRACE(named_from_the_start ? "named file" : "unnamed file");
    file_io::SetNoUnnamedFilesForTesting(named_from_the_start);
    ScratchFolder folder;
    WriteBytes(folder.File("page.html"), "p<script>1</script>q");
    WriteBytes(folder.File("~page.html"), "old");
    WriteBytes(folder.File("theirs"), "new");  // as long as "old": only identity differs
    ConversionBatch batch;
    batch.Convert(folder.File("page.html"), {false, false});
    std::filesystem::rename(folder.path() / "theirs", folder.path() / "~page.html");
    batch.Finish();
    file_io::SetNoUnnamedFilesForTesting(false);
    EXPECT_EQ(batch.outcomes()[0].skipped, SkipReason::kChangedMeanwhile);
    EXPECT_EQ(ReadBytes(folder.File("~page.html")), "new");
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html", "~page.html"}));
  }
}

TEST(ConversionBatch, FilesOfOneFolderAreConvertedInTheFolderFirstOpened) {
  // The folder is renamed after the first file and another one made under
  // its old name: the batch does not resolve the path again.
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "d");
  WriteBytes(folder.File("d/a.html"), "a<script>1</script>");
  WriteBytes(folder.File("d/b.html"), "b<script>2</script>");
  ConversionBatch batch;
  batch.Convert(folder.File("d/a.html"), {true, false});
  std::filesystem::rename(folder.path() / "d", folder.path() / "moved");
  std::filesystem::create_directory(folder.path() / "d");
  WriteBytes(folder.File("d/b.html"), "other<script>3</script>");
  batch.Convert(folder.File("d/b.html"), {true, false});
  // A different folder path is resolved afresh.
  batch.Convert(folder.File("d/../d/b.html"), {true, false});
  batch.Finish();
  for (const ConversionOutcome& outcome : batch.outcomes()) {
    EXPECT_EQ(outcome.skipped, SkipReason::kNone);
  }
  EXPECT_EQ(ReadBytes(folder.File("moved/a.html")), "a");
  EXPECT_EQ(ReadBytes(folder.File("moved/b.html")), "b");
  EXPECT_EQ(ReadBytes(folder.File("d/b.html")), "other");
}
#endif

TEST(ConversionBatch, AFullDiskMidwaySkipsOnlyTheFilesItHits) {
  ScratchFolder folder;
  const std::string content(1000, 'x');
  for (const char* name : {"1", "2", "3", "4"}) {
    WriteBytes(folder.File(name), content + "<script>" + name + "</script>");
  }
  const auto before = Contents(folder);
  file_io::SetWriteFailureForTesting(2500);  // the third file's write fails
  {
    ConversionBatch batch;
    for (const char* name : {"1", "2", "3", "4"}) batch.Convert(folder.File(name), {true, false});
    batch.Finish();
    file_io::SetWriteFailureForTesting(-1);
    const std::vector<SkipReason> expected = {SkipReason::kNone, SkipReason::kNone,
                                              SkipReason::kDiskFull, SkipReason::kDiskFull};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(batch.outcomes()[i].skipped, expected[i]) << "file " << i + 1;
    }
  }
  EXPECT_EQ(ReadBytes(folder.File("1")), content);
  EXPECT_EQ(ReadBytes(folder.File("2")), content);
  EXPECT_EQ(ReadBytes(folder.File("3")), before[2].second);
  EXPECT_EQ(ReadBytes(folder.File("4")), before[3].second);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"1", "2", "3", "4"}));
}

TEST(ConversionBatch, MoreFilesThanMayWaitAreAllConverted) {
  ScratchFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    names.push_back("page" + std::to_string(i) + ".html");
    WriteBytes(folder.File(names.back()), "<script>" + names.back() + "</script>" + names.back());
  }
  ConversionBatch batch;
  for (const std::string& name : names) batch.Convert(folder.File(name), {false, false});
  batch.Finish();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(batch.outcomes()[i].skipped, SkipReason::kNone);
    EXPECT_EQ(ReadBytes(folder.File("~" + names[i])), names[i]);
  }
  EXPECT_EQ(NamesIn(folder.path()).size(), 2 * names.size());
}

#ifndef _WIN32
std::filesystem::path BatchChildProgram() {
  return testing::ChildProgram().parent_path() / "batch_child";
}

// Whether the folder has unnamed new files (O_TMPFILE): then a killed
// batch can leave only complete results behind, never partial ones.
bool HasUnnamedFiles(const std::filesystem::path& folder) {
  const int file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file < 0) return false;
  close(file);
  return true;
}

// The descriptors of `pid` that hold a new file in `folder`: unnamed ones,
// or ones with the short name a new file gets where it cannot be unnamed.
int NewFilesHeldBy(pid_t pid, const std::filesystem::path& folder) {
  int held = 0;
  std::error_code error;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(prefix, 0) != 0) continue;
    const std::string name = target.substr(prefix.size());
    if (name.rfind("#", 0) == 0 || name.rfind("~pagewash-", 0) == 0) ++held;
  }
  return held;
}

ino_t InodeOf(const std::string& path) {
  struct stat entry {};
  return stat(path.c_str(), &entry) == 0 ? entry.st_ino : 0;
}

// A name that README.md allows a killed conversion to leave behind.
// A short name of the file layer's own form, made by the process `maker`.
bool IsTemporaryNameOf(const std::string& name, pid_t maker) {
  const std::optional<file_io::MakerStamp> stamp = file_io::ReadMakerStamp(name);
  return stamp && stamp->process_id == static_cast<std::uint32_t>(maker);
}

// Kills a batch over many files at moments it reaches (so many new files
// written and waiting, or so many of them renamed into place): each file
// holds its old bytes or its new ones, and the only other names are the
// ones README.md admits: the killed process's short name, holding the
// complete new content (or, without unnamed files, part of it), or the old
// content of a rewritten file whose names were just exchanged.
TEST(ConversionBatch, AKillMidBatchLeavesEveryFileOldOrNew) {
  constexpr int kFiles = 24;
  const std::string old_content = std::string(1 << 20, 'o') + "<script>x</script>" + "end";
  const std::string new_content = std::string(1 << 20, 'o') + "end";
  std::mt19937 random(12345);
  int killed_midway = 0;
  for (int round = 0; round < 60 && killed_midway < 10; ++round) {
    ScratchFolder folder;
    const std::filesystem::path place = std::filesystem::canonical(folder.path());
    std::vector<std::string> paths;
    std::vector<ino_t> old_inodes;
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(folder.File("f" + std::to_string(i)));
      WriteBytes(paths.back(), old_content);
      old_inodes.push_back(InodeOf(paths.back()));
    }
    std::vector<std::string> command{BatchChildProgram().string()};
    command.insert(command.end(), paths.begin(), paths.end());
    test_support::Child run = test_support::Child::Start(command);
    ASSERT_TRUE(run.started());

    // Most rounds end while results are being written, some while they
    // are being renamed into place.
    const bool while_renaming = round % 3 == 2;
    const int goal = std::uniform_int_distribution<int>(1, kFiles - 1)(random);
    const auto reached = [&] {
      if (!while_renaming) return NewFilesHeldBy(run.pid(), place) >= goal;
      int renamed = 0;
      for (int i = 0; i < kFiles; ++i) renamed += InodeOf(paths[i]) != old_inodes[i] ? 1 : 0;
      return renamed >= goal;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached() && std::chrono::steady_clock::now() < limit && run.Running()) {
      sched_yield();
    }
    run.Kill();

    const bool partial_allowed = !HasUnnamedFiles(place);
    int old_files = 0;
    for (const std::string& path : paths) {
      const std::string now = ReadBytes(path);
      if (now == old_content) {
        ++old_files;
      } else {
        EXPECT_EQ(now, new_content) << path << " holds neither its old nor its new bytes";
      }
    }
    std::set<std::string> inputs;
    for (int i = 0; i < kFiles; ++i) inputs.insert("f" + std::to_string(i));
    for (const std::string& name : NamesIn(folder.path())) {
      if (inputs.count(name) != 0) continue;
      EXPECT_TRUE(IsTemporaryNameOf(name, run.pid())) << name << " was left behind";
      const std::string left = ReadBytes(folder.File(name));
      if (left == old_content) continue;
      if (partial_allowed) {
        EXPECT_EQ(new_content.compare(0, left.size(), left), 0)
            << name << " holds what is not part of the new content";
      } else {
        EXPECT_EQ(left, new_content) << name << " holds less than a whole new content";
      }
    }
    if (run.EndingSignal() != 0 && old_files > 0) ++killed_midway;
  }
  EXPECT_GE(killed_midway, 10) << "too few kills landed before the batch's end";
}
#endif

}  // namespace
}  // namespace pagewash
