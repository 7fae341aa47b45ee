// Other programs changing the file system while conversions run: a FIFO
// swapped in between the look and the open, lines appended to a file being
// rewritten, a folder swapped for a link to another user's folder. Each
// runs against the real kernel in a loop, with the racing side in a child
// process, and checks what must never happen, however the race falls.

#include <fcntl.h>
#include <stdio.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "core/conversion_batch.h"
#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/testing_hooks.h"
#include "tests/core/convert_test_files.h"
#include "tests/support/child_process.h"
#include "tests/support/page_conversion.h"

namespace pagewash {
namespace {

using test_support::Convert;
using test_support::kPage;
using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Counters that a child process and the test both see.
struct Shared {
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
};

// A `T` in memory that a child process and the test both see.
template <typename T>
class InSharedMemory {
 public:
  InSharedMemory() {
    void* memory =
        mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) shared_ = new (memory) T;
  }
  ~InSharedMemory() {
    if (shared_ != nullptr) munmap(shared_, sizeof(T));
  }
  T* operator->() const { return shared_; }
  bool ok() const { return shared_ != nullptr; }

 private:
  T* shared_ = nullptr;
};
using SharedCounters = InSharedMemory<Shared>;

// A child process running `body` until it is ended (killed on scope exit),
// or to its end, which exits with 0.
template <typename Body>
test_support::Child Racer(Body body) {
  return test_support::Child::Fork([&] {
    body();
    return 0;
  });
}

// Waits, up to a generous limit, for `racer` to finish on its own and well.
bool Joined(test_support::Child& racer) {
  return racer.EndsWithin(std::chrono::minutes(2)) && racer.Wait() == 0;
}

// Waits, up to a generous limit, until `done` holds.
template <typename Condition>
bool WaitUntil(Condition done) {
  for (int waited_ms = 0; waited_ms < 60000; ++waited_ms) {
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

TEST(ConvertRaceTest, NeverOpensAFifoSwappedInBetweenTheLookAndTheOpen) {
  ScratchFolder folder;
  const std::string page = folder.File("page.html");
  const std::string other = folder.File("other.html");
  WriteBytes(page, kPage);
  ASSERT_EQ(mkfifo(other.c_str(), 0644), 0);
  SharedCounters released;
  ASSERT_TRUE(released.ok());
  // A writer waiting in its open of the FIFO, under whichever name it has;
  // each time a reader opens the FIFO, the writer's open returns. It looks
  // before it opens and opens only the FIFO: an open of the page for
  // writing would break the conversion's read lease, and every read it met
  // would be skipped as not read whole, with nothing shown of the race.
  test_support::Child writer = Racer([&] {
    for (;;) {
      for (const std::string* name : {&page, &other}) {
        const int look = open(name->c_str(), O_PATH | O_CLOEXEC);
        if (look < 0) continue;
        struct stat seen;
        const bool fifo = fstat(look, &seen) == 0 && S_ISFIFO(seen.st_mode);
        const int end =
            fifo ? open(("/proc/self/fd/" + std::to_string(look)).c_str(), O_WRONLY | O_CLOEXEC)
                 : -1;
        close(look);
        if (end < 0) continue;
        released->count++;
        close(end);
      }
    }
  });
  ASSERT_TRUE(writer.started());
  test_support::Child swapper = Racer([&] {
    for (;;) {
      renameat2(AT_FDCWD, page.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    }
  });
  ASSERT_TRUE(swapper.started());

  // 2,000 rounds at least, and until both kinds of entry were met at the
  // name (the race was run), however the processes are scheduled.
  int converted = 0, not_regular = 0;
  for (int round = 0; round < 2000 || converted == 0 || not_regular == 0; ++round) {
    ASSERT_LT(round, 1000000) << "the swapper does not run";
    const SkipReason got = Convert(page, false);
    converted += got == SkipReason::kNone;
    not_regular += got == SkipReason::kNotRegularFile;
    ASSERT_TRUE(got == SkipReason::kNone || got == SkipReason::kNotRegularFile ||
                got == SkipReason::kChangedMeanwhile || got == SkipReason::kMissing)
        << SkipReasonText(got);
  }
  swapper.Kill();
  writer.Kill();
  EXPECT_EQ(released->count.load(), 0) << "writers released by a conversion";
}

// The lines "0" to "N-1" as an appending writer puts them.
std::set<int> LinesIn(const std::string& text) {
  std::set<int> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      lines.insert(std::stoi(line));
    }
    start = end + 1;
  }
  return lines;
}

constexpr int kAppendedLines = 600;

// Per line: the file it was appended to no longer stood at the name once
// the line was written.
struct LinesReplaced {
  std::atomic<bool> line[kAppendedLines];
};

TEST(ConvertRaceTest, LinesAppendedDuringRewritesAreNeverLost) {
  ScratchFolder folder;
  const std::string page = folder.File("log.html");
  WriteBytes(page, "<script>x</script>\n");
  constexpr int kLines = kAppendedLines;
  SharedCounters written;
  ASSERT_TRUE(written.ok());
  SharedCounters started;
  ASSERT_TRUE(started.ok());
  InSharedMemory<LinesReplaced> replaced;
  ASSERT_TRUE(replaced.ok());
  // As `echo N >> log.html` in a loop: open, append, close; each line once
  // the next conversion has begun, so that appends fall inside conversions.
  test_support::Child appender = Racer([&] {
    for (int line = 0; line < kLines; ++line) {
      const long seen = started->count.load();
      const int file = open(page.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (file < 0) _exit(1);
      const std::string text = std::to_string(line) + "\n";
      if (write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
      // An open looks the name up before it breaks the lease: a rename in
      // between sends the line to the file replaced, which no conversion
      // can see coming (the test below puts a writer at that moment). Such
      // a line is not counted; one written to the file at the name is.
      struct stat appended_to, at_name;
      if (fstat(file, &appended_to) != 0) _exit(3);
      replaced->line[line] = stat(page.c_str(), &at_name) != 0 ||
                             at_name.st_ino != appended_to.st_ino ||
                             at_name.st_dev != appended_to.st_dev;
      close(file);
      written->count++;
      while (started->count.load() == seen) sched_yield();
    }
  });
  ASSERT_TRUE(appender.started());
  int rewritten = 0, changed = 0;
  while (written->count.load() < kLines) {
    started->count++;
    const SkipReason got = Convert(page, true);
    rewritten += got == SkipReason::kNone;
    changed += got == SkipReason::kChangedMeanwhile || got == SkipReason::kNotReadWhole ||
               got == SkipReason::kHeldOpen;
    ASSERT_TRUE(got == SkipReason::kNone || got == SkipReason::kChangedMeanwhile ||
                got == SkipReason::kNotReadWhole || got == SkipReason::kHeldOpen)
        << SkipReasonText(got);
  }
  started->count++;
  ASSERT_TRUE(Joined(appender)) << "the appender failed";
  std::set<int> expected;
  int sent_to_a_replaced_file = 0;
  for (int line = 0; line < kLines; ++line) {
    if (replaced->line[line]) {
      ++sent_to_a_replaced_file;
    } else {
      expected.insert(line);
    }
  }
  std::set<int> kept = LinesIn(ReadBytes(page));
  for (int line = 0; line < kLines; ++line) {
    if (replaced->line[line]) kept.erase(line);
  }
  EXPECT_EQ(kept, expected) << "lines lost";
  // The race was run: rewrites happened between appends. Whether an append
  // also fell inside a rewrite is up to the scheduler; the tests below make
  // one do so every time.
  EXPECT_GT(rewritten, 0);
  RecordProperty("appends_met_by_a_rewrite", changed);
  RecordProperty("appends_to_a_replaced_file", sent_to_a_replaced_file);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"log.html"}));
}

// A writer that looked the name up before the names were exchanged, and
// opens the file it found for writing after: as `echo late >> log.html`
// caught between its lookup and its open. Its reference to the file is an
// O_PATH descriptor, its open goes through /proc/self/fd; O_NONBLOCK lets
// the test go on where a blocking open would wait for the lease.
struct LateWriter {
  std::string name;  // the page's name in its folder
  std::string path;
  int looked_up = -1;
  int open_error = 0;  // what the open for writing met
};
LateWriter* late_writer = nullptr;

std::string ThroughProc(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

void WriterLooksUpThenOpens(file_io::seam::Moment moment, const std::string& path) {
  if (moment == file_io::seam::Moment::kInputRead && path == late_writer->path &&
      late_writer->looked_up < 0) {
    late_writer->looked_up = open(path.c_str(), O_PATH | O_CLOEXEC);
  } else if (moment == file_io::seam::Moment::kNamesExchanged && path == late_writer->name &&
             late_writer->open_error == 0) {
    const int opened = open(ThroughProc(late_writer->looked_up).c_str(),
                            O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    late_writer->open_error = opened < 0 ? errno : -1;
    if (opened >= 0) close(opened);
  }
}

// Converts log.html by `convert` with a writer that looks the name up
// while the input is read and opens it for appending once the names are
// exchanged. The open is told to wait: the old file was still leased, and
// the open broke the lease. Let go, the writer appends to the file it
// looked up: that file is the one at the name, and nothing else stays
// beside it.
template <typename Conversion>
void ExpectALateWriterKeepsItsFile(Conversion convert) {
  ScratchFolder folder;
  LateWriter writer;
  writer.name = "log.html";
  writer.path = folder.File(writer.name);
  WriteBytes(writer.path, "<script>x</script>\n");
  late_writer = &writer;
  file_io::SetHookForTesting(WriterLooksUpThenOpens);
  const SkipReason got = convert(writer.path);
  file_io::SetHookForTesting(nullptr);
  late_writer = nullptr;
  ASSERT_GE(writer.looked_up, 0);
  EXPECT_EQ(writer.open_error, EWOULDBLOCK);
  EXPECT_EQ(got, SkipReason::kChangedMeanwhile) << SkipReasonText(got);
  {
    const int file = open(ThroughProc(writer.looked_up).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, "late\n", 5), 5);
    close(file);
  }
  close(writer.looked_up);
  EXPECT_EQ(ReadBytes(writer.path), "<script>x</script>\nlate\n");
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"log.html"}));
}

TEST(ConvertRaceTest, AWriterThatLookedUpTheNameBeforeTheExchangeKeepsItsFile) {
  ExpectALateWriterKeepsItsFile([](const std::string& path) { return Convert(path, true); });
}

// The same writer where the old file is kept as its backup: the new
// content took the name by a rename, the old file stands at its backup
// name; the writer gets it back at the file's name, and no backup stays.
TEST(ConvertRaceTest, AWriterThatComesAsABackedUpFileIsReplacedGetsItBack) {
  ExpectALateWriterKeepsItsFile([](const std::string& path) {
    ConversionOptions options{true, false, true};
    options.backup.wanted = true;
    options.backup.suffix = ".orig";
    return ConvertFileWithOutcome(path, options).skipped;
  });
}

// A page's owner rewrites it in place at the same size, all "A", then all
// "B", over and over (each rewrite an open, one write, a close), while "~"
// files are made of it: read in memory (200 KB, 2 MB) and through a mapping
// (8 MB). A "~" file reported converted must hold one version whole, never
// a mix. As root the owner is a spare user.
TEST(ConvertRaceTest, AnInPlaceRewriteNeverLeavesATornTildeFileReportedConverted) {
  constexpr uid_t kOwner = 62011;
  const bool root = geteuid() == 0;
  for (const std::size_t size : {std::size_t{200} << 10, std::size_t{2} << 20,
                                 std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    ScratchFolder folder;
    const std::string page = folder.File("page.html");
    const std::string tilde = folder.File("~page.html");
    WriteBytes(page, std::string(size, 'A'));
    if (root) {
      ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
      ASSERT_EQ(chown(page.c_str(), kOwner, kOwner), 0);
    }
    SharedCounters rewrites;
    ASSERT_TRUE(rewrites.ok());
    test_support::Child owner = Racer([&] {
      if (root && (setresgid(kOwner, kOwner, kOwner) != 0 || setresuid(kOwner, kOwner, kOwner) != 0)) {
        _exit(1);
      }
      const std::string versions[2] = {std::string(size, 'A'), std::string(size, 'B')};
      for (long n = 0;; ++n) {
        const int file = open(page.c_str(), O_WRONLY | O_CLOEXEC);
        if (file < 0) _exit(2);
        const std::string& version = versions[n % 2];
        if (pwrite(file, version.data(), version.size(), 0) != static_cast<ssize_t>(size)) _exit(3);
        close(file);
        rewrites->count++;
      }
    });
    ASSERT_TRUE(owner.started());
    // 60 rounds, each begun only once the owner rewrote the page since the
    // one before (by the owner's own count): the rewrites and the reads
    // interleave, whatever the scheduler does. A conversion that holds the
    // page's lease makes the owner's next open wait for it, so that rounds
    // back to back could starve the owner. Rounds during which the count
    // moved were run while a rewrite was under way (`raced`).
    int raced = 0, converted = 0, torn = 0;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
      const long last = rewrites->count.load();
      ASSERT_TRUE(WaitUntil([&] { return rewrites->count.load() > last; }))
          << "the owner does not rewrite";
      unlink(tilde.c_str());
      const long before = rewrites->count.load();
      const SkipReason got = Convert(page, false);
      raced += rewrites->count.load() != before;
      ASSERT_TRUE(got == SkipReason::kNone || got == SkipReason::kChangedMeanwhile ||
                  got == SkipReason::kNotReadWhole || got == SkipReason::kHeldOpen)
          << SkipReasonText(got);
      if (got != SkipReason::kNone) continue;
      ++converted;
      const std::string result = ReadBytes(tilde);
      torn += result.size() != size || (result.find('A') != std::string::npos &&
                                        result.find('B') != std::string::npos);
    }
    owner.Kill();
    EXPECT_GT(rewrites->count.load(), 0) << "the owner never rewrote the page";
    EXPECT_EQ(torn, 0) << torn << " of " << converted << " converted \"~\" files in " << kRounds
                       << " rounds hold both versions (" << rewrites->count.load()
                       << " rewrites, " << raced << " rounds raced)";
    RecordProperty("raced_" + std::to_string(size), raced);
    RecordProperty("converted_" + std::to_string(size), converted);
  }
}

// An open folder: what ConvertInFolder is handed by a walk.
std::shared_ptr<const file_io::File> OpenFolder(const std::string& path) {
  return std::make_shared<const file_io::File>(
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The file whose appends the next test makes fall inside a conversion.
std::string g_appended_to;

void AppendOnceRead(file_io::seam::Moment moment, const std::string& path) {
  if (moment != file_io::seam::Moment::kInputRead || path != g_appended_to) return;
  std::ofstream(path, std::ios::binary | std::ios::app) << "late\n";
}

// An append that lands after the read, before the result is placed: the
// file is left to its writer, whole, and nothing else stays beside it.
TEST(ConvertRaceTest, AnAppendAfterTheReadLeavesTheFileToItsWriter) {
  ScratchFolder folder;
  const std::string page = folder.File("log.html");
  WriteBytes(page, "<script>x</script>\n");
  g_appended_to = page;
  file_io::SetHookForTesting(AppendOnceRead);
  const SkipReason got = Convert(page, true);
  file_io::SetHookForTesting(nullptr);
  EXPECT_EQ(got, SkipReason::kChangedMeanwhile) << SkipReasonText(got);
  EXPECT_EQ(ReadBytes(page), "<script>x</script>\nlate\n");
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"log.html"}));
}

TEST(ConvertRaceTest, AnOpenFolderIsConvertedInWhereverItWasMoved) {
  // The folder is opened, then renamed away and a link to another folder
  // put at its name: the file converted is the one in the folder opened.
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "\"~\" file");
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "tree/sub");
    std::filesystem::create_directories(folder.path() / "victim");
    WriteBytes(folder.File("tree/sub/page.html"), kPage);
    WriteBytes(folder.File("victim/page.html"), kPage);
    const auto sub = OpenFolder(folder.File("tree/sub"));
    ASSERT_TRUE(sub->IsOpen());
    std::filesystem::rename(folder.path() / "tree/sub", folder.path() / "moved");
    std::filesystem::create_directory_symlink("../victim", folder.path() / "tree/sub");
    ConversionBatch batch;
    batch.ConvertInFolder(sub, folder.File("tree/sub"), "page.html",
                          ConversionOptions{overwrite, false, false});
    batch.Finish();
    EXPECT_EQ(batch.outcomes().at(0).skipped, SkipReason::kNone);
    EXPECT_EQ(ReadBytes(folder.File(overwrite ? "moved/page.html" : "moved/~page.html")), "ac");
    EXPECT_EQ(ReadBytes(folder.File("victim/page.html")), kPage);
    EXPECT_EQ(NamesIn(folder.path() / "victim"), (std::set<std::string>{"page.html"}));
  }
}

TEST(ConvertRaceTest, AFolderSwappedForALinkNeverSendsAConversionOutOfTheTree) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the link to another user needs root";
  // Another user owns a folder in the tree and swaps it, in one step, with
  // their link to a victim's folder, over and over, while root converts the
  // files in it by path, as for a drop.
  constexpr uid_t kOther = 62010;
  ScratchFolder folder;
  const std::filesystem::path tree = folder.path() / "tree";
  std::filesystem::create_directories(tree / "sub");
  std::filesystem::create_directories(folder.path() / "victim");
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes((tree / "sub" / ("p" + std::to_string(i) + ".html")).string(), kPage);
    WriteBytes(folder.File("victim/p" + std::to_string(i) + ".html"), kPage);
  }
  ASSERT_EQ(lchown((tree / "sub").c_str(), kOther, kOther), 0);
  std::filesystem::create_directory_symlink(folder.path() / "victim", tree / "lnk");
  ASSERT_EQ(lchown((tree / "lnk").c_str(), kOther, kOther), 0);
  SharedCounters swaps;
  ASSERT_TRUE(swaps.ok());
  const std::string sub = (tree / "sub").string(), lnk = (tree / "lnk").string();
  test_support::Child swapper = Racer([&] {
    for (;;) {
      if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, lnk.c_str(), RENAME_EXCHANGE) == 0) {
        swaps->count++;
      }
    }
  });
  ASSERT_TRUE(swapper.started());
  int converted = 0, refused = 0, rounds = 0;
  // At least 200 swaps during the conversions, a few rounds whatever, and
  // the folder met both as itself and as the link (the race was run).
  while (rounds < 20 || swaps->count.load() < 200 || converted == 0 || refused == 0) {
    ++rounds;
    ConversionBatch batch;
    for (int i = 0; i < kFiles; ++i) {
      batch.Convert(sub + "/p" + std::to_string(i) + ".html", ConversionOptions{true, false, false});
    }
    batch.Finish();
    for (const ConversionOutcome& outcome : batch.outcomes()) {
      converted += outcome.skipped == SkipReason::kNone;
      refused += outcome.skipped == SkipReason::kUnsafeLink;
    }
    ASSERT_LT(rounds, 100000) << "the swapper does not run";
  }
  swapper.Kill();
  int escaped = 0;
  for (int i = 0; i < kFiles; ++i) {
    escaped += ReadBytes(folder.File("victim/p" + std::to_string(i) + ".html")) != kPage;
  }
  EXPECT_EQ(escaped, 0) << "victim files written";
  EXPECT_EQ(NamesIn(folder.path() / "victim").size(), std::size_t{kFiles});
}

}  // namespace
}  // namespace pagewash
