// A batch at the edges of what it promises: results wait up to its bound
// and not one more, they are put in place in the order they came, and one
// that cannot be put in place reports nothing as removed.

#include "core/conversion_batch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/testing_hooks.h"
#include "tests/support/scratch_folder.h"

namespace pagewash {
namespace {

using test_support::ScratchFolder;

const std::string kPage = "a<script>b</script>c";

std::vector<std::string> Names(int count, const char* stem) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

int Placed(const ScratchFolder& folder, const std::vector<std::string>& names) {
  int placed = 0;
  for (const std::string& name : names) placed += folder.Exists("~" + name) ? 1 : 0;
  return placed;
}

TEST(BatchEdges, ResultsWaitUpToTheBoundAndNoFurther) {
  for (const std::size_t bound : {std::size_t{1}, std::size_t{3}, ConversionBatch::kMostWaiting}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    ScratchFolder folder;
    const std::vector<std::string> names = Names(static_cast<int>(bound) + 1, "page");
    for (const std::string& name : names) folder.Write(name, kPage);
    ConversionBatch batch(bound);
    for (std::size_t i = 0; i + 1 < bound; ++i) batch.Convert(folder.File(names[i]), {});
    // One short of the bound, every result still waits for a shared flush.
    EXPECT_EQ(Placed(folder, names), 0);
    batch.Convert(folder.File(names[bound - 1]), {});
    // At the bound, all of them are in place before the next file is read.
    EXPECT_EQ(Placed(folder, names), static_cast<int>(bound));
    batch.Convert(folder.File(names[bound]), {});
    EXPECT_EQ(Placed(folder, names), static_cast<int>(bound) + (bound == 1 ? 1 : 0));
    batch.Finish();
    EXPECT_EQ(Placed(folder, names), static_cast<int>(bound) + 1);
  }
}

// The names that the folder's entries got, in the order they got them.
class EntryLog {
 public:
  explicit EntryLog(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~EntryLog() { close(fd_); }
  EntryLog(const EntryLog&) = delete;
  EntryLog& operator=(const EntryLog&) = delete;

  // The names given so far; the kernel queued them before the calls that
  // made them returned.
  std::vector<std::string> Drain() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "the entry log overflowed";
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

TEST(BatchEdges, PutsResultsInPlaceInTheOrderTheyCame) {
  // Not the names' sorted order, nor its reverse.
  const std::vector<std::string> order = {"m", "c", "x", "a", "q", "b"};
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "\"~\" files");
    ScratchFolder folder;
    for (const std::string& name : order) folder.Write(name, kPage);
    EntryLog log(folder.path());
    {
      ConversionBatch batch;
      for (const std::string& name : order) batch.Convert(folder.File(name), {overwrite});
      batch.Finish();
      for (const ConversionOutcome& outcome : batch.outcomes()) {
        EXPECT_EQ(outcome.skipped, SkipReason::kNone);
      }
    }
    std::vector<std::string> expected;
    for (const std::string& name : order) expected.push_back(overwrite ? name : "~" + name);
    std::vector<std::string> placed;
    for (const std::string& name : log.Drain()) {
      // A short name that a new file may get just before its rename.
      if (name.rfind("~pagewash-", 0) != 0) placed.push_back(name);
    }
    EXPECT_EQ(placed, expected);
  }
}

TEST(BatchEdges, AResultThatCannotBePutInPlaceReportsNothingRemoved) {
  ScratchFolder folder;
  folder.Write("kept", "x<script>1</script>y");
  folder.Write("page", "p<script>1</script>q<script>2</script>");
  ConversionBatch batch;
  batch.Convert(folder.File("kept"), {true});
  batch.Convert(folder.File("page"), {true});
  // Another program saves a new version of the page while its result
  // waits: the stripped old one must not replace it.
  folder.Write("newer", "newer<script>3</script>");
  std::filesystem::rename(folder.path() / "newer", folder.path() / "page");
  batch.Finish();
  ASSERT_EQ(batch.outcomes().size(), 2u);
  EXPECT_EQ(batch.outcomes()[0].skipped, SkipReason::kNone);
  EXPECT_EQ(batch.outcomes()[0].blocks_removed, 1);
  EXPECT_EQ(batch.outcomes()[0].bytes_removed, 18);
  EXPECT_NE(batch.outcomes()[1].skipped, SkipReason::kNone);
  EXPECT_EQ(batch.outcomes()[1].blocks_removed, 0);
  EXPECT_EQ(batch.outcomes()[1].bytes_removed, 0);
  EXPECT_EQ(folder.Read("page"), "newer<script>3</script>");
  EXPECT_EQ(folder.Read("kept"), "xy");
}

TEST(BatchEdges, AnInputWrittenWhileItsResultWaitsIsLeftToItsWriter) {
  ScratchFolder folder;
  folder.Write("page", "p<script>1</script>q");
  ConversionBatch batch;
  batch.Convert(folder.File("page"), {true});
  // Written in place, the same file: only its content and times tell.
  {
    std::ofstream same(folder.File("page"), std::ios::binary | std::ios::in);
    same << "P<script>2</script>Q";
  }
  batch.Finish();
  ASSERT_EQ(batch.outcomes().size(), 1u);
  EXPECT_NE(batch.outcomes()[0].skipped, SkipReason::kNone);
  EXPECT_EQ(folder.Read("page"), "P<script>2</script>Q");
}

TEST(BatchEdges, AResultThatCannotBeWrittenReportsNothingRemoved) {
  ScratchFolder folder;
  folder.Write("page", "p<script>1</script>q");
  // Turns the injected full disk off again however the test ends.
  struct FullDisk {
    FullDisk() { file_io::SetWriteFailureForTesting(0); }
    ~FullDisk() { file_io::SetWriteFailureForTesting(-1); }
  };
  ConversionOutcome outcome;
  {
    FullDisk full;
    outcome = ConvertFileWithOutcome(folder.File("page"), {true});
  }
  EXPECT_EQ(outcome.skipped, SkipReason::kDiskFull);
  EXPECT_EQ(outcome.blocks_removed, 0);
  EXPECT_EQ(outcome.bytes_removed, 0);
  EXPECT_EQ(folder.Read("page"), "p<script>1</script>q");
}

}  // namespace
}  // namespace pagewash
