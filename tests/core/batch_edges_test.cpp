// A batch at the edges of what it promises: results wait up to its bound
// and not one more, they are put in place in the order they came, and one
// that cannot be put in place reports nothing as removed.

#include "core/conversion_batch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/testing_hooks.h"
#include "tests/support/page_conversion.h"
#include "tests/support/scratch_folder.h"

namespace pagewash {
namespace {

using test_support::ScratchFolder;
using test_support::kPage;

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

// Half the bound gathers while the half before it is flushed, so that
// results are placed as their flushes end: when exactly is the disk's
// business, how many wait at most is not.
TEST(BatchEdges, ResultsWaitUpToTheBoundAndNoFurther) {
  for (const std::size_t bound :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, ConversionBatch::kMostWaiting}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    ScratchFolder folder;
    const std::size_t group = std::max<std::size_t>(1, bound / 2);
    const std::vector<std::string> names = Names(static_cast<int>(2 * bound + 1), "page");
    for (const std::string& name : names) folder.Write(name, kPage);
    ConversionBatch batch(bound);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      batch.Convert(folder.File(names[i]), {});
      const int converted = static_cast<int>(i) + 1;
      const int placed = Placed(folder, names);
      // Short of a group, every result still waits for a shared flush;
      // where only one may wait, none waits beyond its own conversion.
      if (i + 1 < group) {
        EXPECT_EQ(placed, 0);
      }
      if (bound == 1) {
        EXPECT_EQ(placed, converted);
      }
      EXPECT_LE(converted - placed, static_cast<int>(bound));
    }
    batch.Finish();
    EXPECT_EQ(Placed(folder, names), static_cast<int>(names.size()));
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

// What the hook below saw of a batch whose groups are flushed in the
// background: it holds each group's flush until the next group's first
// file has been read, which only a batch that goes on meanwhile does.
struct HeldFlushes {
  std::mutex mutex;
  std::condition_variable read;
  std::size_t group = 0;
  const ScratchFolder* folder = nullptr;
  const std::vector<std::string>* names = nullptr;
  std::size_t inputs_read = 0;
  std::size_t flushes = 0;
  std::vector<int> placed_before_flush;  // per background flush
  std::vector<bool> next_read_meanwhile;
};
HeldFlushes* held_flushes = nullptr;

void HoldFlushUntilTheNextGroupIsRead(file_io::seam::Moment moment, const std::string&) {
  HeldFlushes& held = *held_flushes;
  std::unique_lock<std::mutex> lock(held.mutex);
  if (moment == file_io::seam::Moment::kInputRead) {
    ++held.inputs_read;
    held.read.notify_all();
    return;
  }
  if (moment != file_io::seam::Moment::kFlushInBackground) return;
  ++held.flushes;
  held.placed_before_flush.push_back(Placed(*held.folder, *held.names));
  const std::size_t next_first = held.flushes * held.group + 1;
  // Only a batch that waits for this flush before reading on runs out the
  // time; one that goes on reads the file at once.
  held.next_read_meanwhile.push_back(held.read.wait_for(
      lock, std::chrono::seconds(60), [&] { return held.inputs_read >= next_first; }));
}

TEST(BatchEdges, ReadsTheNextGroupWhileAGroupIsFlushedAndPlacesInOrder) {
  constexpr std::size_t kBound = 8;  // groups of 4
  ScratchFolder folder;
  const std::vector<std::string> names = {"m", "c", "x", "a", "q", "b", "k",
                                          "e", "z", "d", "p", "f", "n"};
  for (const std::string& name : names) folder.Write(name, kPage);
  HeldFlushes held;
  held.group = kBound / 2;
  held.folder = &folder;
  held.names = &names;
  held_flushes = &held;
  EntryLog log(folder.path());
  std::vector<ConversionOutcome> outcomes;
  file_io::SetHookForTesting(HoldFlushUntilTheNextGroupIsRead);
  {
    ConversionBatch batch(kBound);
    for (const std::string& name : names) batch.Convert(folder.File(name), {});
    batch.Finish();
    outcomes = batch.outcomes();
  }
  file_io::SetHookForTesting(nullptr);
  held_flushes = nullptr;
  // 13 files: three groups flushed in the background, the last file at the end.
  ASSERT_EQ(held.flushes, 3u);
  for (std::size_t f = 0; f < held.flushes; ++f) {
    SCOPED_TRACE("group " + std::to_string(f));
    EXPECT_TRUE(held.next_read_meanwhile[f]) << "the next group waited for this flush";
    // Nothing of the group, nor after it, took its name before the flush;
    // the group just before may still be taking its names meanwhile.
    EXPECT_LE(held.placed_before_flush[f], static_cast<int>(f * held.group));
    if (f > 0) {
      EXPECT_GE(held.placed_before_flush[f], static_cast<int>((f - 1) * held.group));
    }
  }
  for (const ConversionOutcome& outcome : outcomes) EXPECT_EQ(outcome.skipped, SkipReason::kNone);
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("~" + name);
  std::vector<std::string> placed;
  for (const std::string& name : log.Drain()) {
    if (name.rfind("~pagewash-", 0) != 0) placed.push_back(name);
  }
  EXPECT_EQ(placed, expected);
}

// Which of the ending signals the thread that flushes in the background
// keeps from landing in it, as it saw its own mask at each flush.
std::vector<std::vector<int>> blocked_while_flushing;

void NoteTheFlushingThreadsMask(file_io::seam::Moment moment, const std::string&) {
  if (moment != file_io::seam::Moment::kFlushInBackground) return;
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  blocked_while_flushing.emplace_back();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (sigismember(&mask, signal) == 1) blocked_while_flushing.back().push_back(signal);
  }
}

// A signal sent while the batch names its files and renames them into
// place waits in the batch's thread until the step is done; the flushing
// thread must not take it meanwhile and end the process with a new file
// left under its short name.
TEST(BatchEdges, TheFlushingThreadNeverTakesTheEndingSignals) {
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  ASSERT_EQ(sigismember(&mine, SIGTERM), 0) << "the test's own thread blocks SIGTERM already";
  ScratchFolder folder;
  folder.Write("a", kPage);
  folder.Write("b", kPage);
  blocked_while_flushing.clear();
  file_io::SetHookForTesting(NoteTheFlushingThreadsMask);
  {
    ConversionBatch batch(2);  // groups of one, each flushed while the next is converted
    batch.Convert(folder.File("a"), {});
    batch.Convert(folder.File("b"), {});
    batch.Finish();
  }
  file_io::SetHookForTesting(nullptr);
  // Each result is a group of its own: two flushes, in the same thread.
  ASSERT_EQ(blocked_while_flushing.size(), 2u);
  for (const std::vector<int>& blocked : blocked_while_flushing) {
    EXPECT_EQ(blocked, (std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT}));
  }
  EXPECT_EQ(folder.Read("~a"), "ac");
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
