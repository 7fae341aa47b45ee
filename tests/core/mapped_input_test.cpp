// Big inputs, scanned through a mapping and written from it range by range:
// the same bytes as the in-memory way, and a file that shrinks under the
// scan or the write is skipped as changed, with nothing put in its place.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/linux/linux_util.h"
#include "core/mapped_conversion.h"
#include "core/files/mapped_input.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/strip.h"
#include "core/files/testing_hooks.h"
#include "tests/core/convert_test_files.h"
#include "tests/support/child_process.h"

namespace pagewash {
namespace {

using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

constexpr std::size_t kPage = 4096;

std::string StrippedInMemory(std::string content) {
  ContentBuffer buffer{content.data(), static_cast<std::int32_t>(content.size())};
  content.resize(static_cast<std::size_t>(StripScriptBlocks(buffer)));
  return content;
}

// `size` bytes of text with a script block every `every` bytes, plus the
// pieces that test the seams: a block across the mapping threshold and
// across page ends, a cut that joins a tag from both sides, and an
// unclosed tag near the end.
std::string ContentOfSize(std::size_t size, std::size_t every) {
  std::string content;
  content.reserve(size);
  const std::string text = "<p>some ordinary text of a page</p>\n";
  while (content.size() < size) {
    const std::size_t at = content.size();
    if (at / every != (at + text.size()) / every) {
      content += "<SCRIPT>var a = 1;</script>";
    } else if (at / (kPage * 5) != (at + text.size()) / (kPage * 5)) {
      content += "<scr<script>x</script>ipt>joined</script>";
    } else {
      content += text;
    }
    // A block that starts a little before a page boundary and ends after it.
    if (content.size() % kPage > kPage - 40) content += "<script>" + std::string(60, 'j') + "</script>";
  }
  // A block across the mapping threshold itself, when the content reaches it.
  if (size > static_cast<std::size_t>(kMapFrom) + 100) {
    content.replace(static_cast<std::size_t>(kMapFrom) - 30, 60,
                    "<script>" + std::string(43, 't') + "</script>");
  }
  content.resize(size);
  if (size > 100) content.replace(size - 60, 10, "<script x");
  return content;
}

// At least `size` bytes of "x" and a block over and over, with now and then
// a cut that joins a tag across its seam, back over the "x"s before it.
void DenseContent(std::size_t size, std::string& content) {
  content.clear();
  content.reserve(size + 64);
  for (std::size_t unit = 0; content.size() < size; ++unit) {
    content += unit % 1000 == 999 ? "<sc<script></script>x<script></script>ript>joined</script>"
                                  : "x<script></script>";
  }
}

TEST(MappedInput, GivesTheBytesOfTheInMemoryWayAroundTheThreshold) {
  const std::size_t threshold = static_cast<std::size_t>(kMapFrom);
  struct Case {
    const char* why;
    std::size_t size;
    std::size_t every;  // a block every so many bytes
  };
  const Case cases[] = {
      {"just below the threshold: read into memory", threshold - 1, 3000},
      {"at the threshold", threshold, 3000},
      {"just above", threshold + 1, 3000},
      {"a page and a bit above", threshold + kPage + 7, 3000},
      {"many blocks: more ranges than one gathering write takes", threshold + 12345, 300},
      {"no block at all but the seam tests", 3 * threshold + 11, threshold * 4},
      // "x" and a block, over and over: more ranges than one list holds,
      // so it strips in memory after all, or, past the size where that is
      // done, writes the ranges out as the list fills.
      {"cuts every few bytes", threshold + 99, 0},
      {"cuts every few bytes, past the size read into memory", detail::kDenseInMemoryBelow + 99,
       0},
      {"cuts every few bytes, more than the list holds: in memory", 2 * threshold + 99, 0},
      {"a cut every few lines, more than the list holds: written out", 24 << 20, 60},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string content;
    if (c.every == 0) {
      DenseContent(c.size, content);
    } else {
      content = ContentOfSize(c.size, c.every);
    }
    const std::string expected = StrippedInMemory(content);
    ASSERT_LT(expected.size(), content.size());
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "overwrite" : "~ file");
      const std::string input = folder.File("page.html");
      WriteBytes(input, content);
      const ConversionOutcome outcome =
          ConvertFileWithOutcome(input, ConversionOptions{overwrite, false});
      ASSERT_EQ(outcome.skipped, SkipReason::kNone);
      EXPECT_EQ(outcome.bytes_removed, static_cast<std::int64_t>(content.size() - expected.size()));
      const std::string output = ReadBytes(OutputPathFor(input, overwrite));
      ASSERT_EQ(output.size(), expected.size());
      EXPECT_TRUE(output == expected) << "the result differs from stripping in memory";
    }
    // A dry run counts what the real run removes, and writes nothing.
    const std::string input = folder.File("page.html");
    ::unlink(OutputPathFor(input, false).c_str());
    WriteBytes(input, content);
    ConversionOptions dry{false, false};
    dry.dry_run = true;
    const ConversionOutcome outcome = ConvertFileWithOutcome(input, dry);
    ASSERT_EQ(outcome.skipped, SkipReason::kNone);
    EXPECT_EQ(outcome.bytes_removed, static_cast<std::int64_t>(content.size() - expected.size()));
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
  }
}

TEST(MappedInput, ChosenBlocksAreChosenTheSameWayWhetherMappedOrNot) {
  // The mapped way must not fall back to removing every block: each file
  // gives what choosing in memory gives, with the same list of blocks.
  const std::size_t threshold = static_cast<std::size_t>(kMapFrom);
  const BlockSelection selections[] = {
      {{"var a"}, {}},           // the SCRIPT blocks only
      {{}, {"joined"}},          // all but the joined ones
      {{"<script>"}, {"jjjj"}},  // keep wins: the page-end blocks stay
  };
  ScratchFolder folder;
  for (std::size_t size : {threshold - 1, threshold, threshold + kPage + 7}) {
    std::string content = ContentOfSize(size, 3000);
    // Joined blocks, one of them across a page end.
    const std::string joined = "<scr<script>x</script>ipt>joined</script>";
    for (std::size_t at : {std::size_t{5000}, 3 * kPage - 20, size / 2}) {
      content.replace(at, joined.size(), joined);
    }
    for (const BlockSelection& selection : selections) {
      SCOPED_TRACE(std::to_string(size) + " " + ::testing::PrintToString(selection.only_containing) +
                   ::testing::PrintToString(selection.keep_containing));
      std::string expected = content;
      ContentBuffer buffer{expected.data(), static_cast<std::int32_t>(expected.size())};
      std::int64_t removed = 0, kept = 0;
      std::vector<BlockSpan> spans;
      expected.resize(static_cast<std::size_t>(
          StripSelectedBlocks(buffer, selection, &removed, &kept, &spans)));
      ASSERT_GT(removed, 0);
      ASSERT_GT(kept, 0);
      const std::string input = folder.File("page.html");
      WriteBytes(input, content);
      ConversionOptions options;
      options.selection = &selection;
      options.list_blocks = true;
      const ConversionOutcome outcome = ConvertFileWithOutcome(input, options);
      ASSERT_EQ(outcome.skipped, SkipReason::kNone);
      EXPECT_EQ(outcome.blocks_removed, removed);
      EXPECT_EQ(outcome.blocks_kept, kept);
      ASSERT_EQ(outcome.blocks.size(), spans.size());
      for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(outcome.blocks[i].offset, spans[i].offset);
        EXPECT_EQ(outcome.blocks[i].kept, spans[i].kept);
        EXPECT_EQ(std::memcmp(outcome.blocks[i].sha256, spans[i].sha256, 32), 0);
      }
      EXPECT_TRUE(ReadBytes(OutputPathFor(input, false)) == expected)
          << "the result differs from choosing in memory";
    }
  }
}

// Changes the input as another program would, at the moment the output
// is looked at: the input was scanned, not yet written out.
std::string* changed_input = nullptr;
bool shrink_it = false;
bool set_times_back = false;  // the other program gives the file its old times again
// The other program, on a thread of its own: its open waits for the read
// lease that the conversion holds on the input until the last byte is
// written from the mapping.
std::thread other_program;

void ChangeNow() {
  if (shrink_it) {
    EXPECT_EQ(::truncate(changed_input->c_str(), 1000), 0);
  } else {
    // One byte rewritten in place: the same size, new times.
    const int fd = ::open(changed_input->c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "Z", 1, 10), 1);
    ::close(fd);
    if (set_times_back) {
      // As `touch -r` would: only the change time, which no program can
      // set, still tells.
      const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, changed_input->c_str(), long_ago, 0), 0);
    }
  }
}

void ChangeInput(file_io::seam::Moment moment, const std::string&) {
  if (moment != file_io::seam::Moment::kInputRead || changed_input == nullptr) return;
  // A first open that does not wait breaks the lease at once, so that the
  // conversion sees the change coming whatever the scheduler does; the
  // change itself lands once the lease is let go. Where no lease is held,
  // it lands here and now.
  const int probe = ::open(changed_input->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    ChangeNow();
  } else {
    ASSERT_EQ(errno, EWOULDBLOCK);
    other_program = std::thread(ChangeNow);
  }
}

TEST(MappedInput, InputChangedBeforeTheWriteIsSkippedAndNothingPlaced) {
  ScratchFolder folder;
  std::string input = folder.File("page.html");
  changed_input = &input;
  file_io::SetHookForTesting(ChangeInput);
  struct Case {
    const char* why;
    bool shrink;
    bool times_back;
  };
  const Case cases[] = {
      {"shrunk: the write meets vanished pages", true, false},
      {"rewritten in place: same size, other times", false, false},
      {"rewritten in place, its times set back: same size and mtime", false, true},
  };
  // Mapped, read into memory, and mapped with its ranges written out as
  // the list fills (0: dense content), where the new file is begun before
  // the scan ends: the other program changes the input in between.
  for (const std::size_t size : {static_cast<std::size_t>(kMapFrom) * 2, std::size_t{4096},
                                 std::size_t{0}})
  for (const Case& c : cases) {
    std::string content;
    if (size == 0) {
      DenseContent(detail::kDenseInMemoryBelow + 99, content);
    } else {
      content = ContentOfSize(size, 3000);
    }
    std::string left = c.shrink ? content.substr(0, 1000) : content;  // what the other program leaves
    if (!c.shrink) left[10] = 'Z';
    for (bool overwrite : {false, true}) {
      // Read whole into memory, the content is one version of the file: its
      // "~" file may be made of it. Only a rewrite must not replace a newer one.
      if (!overwrite && content.size() < static_cast<std::size_t>(kMapFrom)) continue;
      SCOPED_TRACE(std::string(c.why) + (overwrite ? ", overwrite" : ", ~ file") + ", " +
                   std::to_string(content.size()) + " bytes");
      WriteBytes(input, content);
      // Times from long ago, so that the change shows whatever the clock's
      // granularity.
      const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
      shrink_it = c.shrink;
      set_times_back = c.times_back;
      const ConversionOutcome outcome =
          ConvertFileWithOutcome(input, ConversionOptions{overwrite, false});
      if (other_program.joinable()) other_program.join();
      EXPECT_EQ(outcome.skipped, SkipReason::kChangedMeanwhile);
      // The other program's bytes stand; no "~" file, no leftovers.
      EXPECT_TRUE(ReadBytes(input) == left);
      EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
    }
  }
  file_io::SetHookForTesting(nullptr);
  changed_input = nullptr;
}

// One who may read another user's page but not take a lease on it (neither
// its owner nor root) converts it to a "~" file: only the size and times
// can tell a change. The page's owner rewrites it in place at the same size
// while the conversion runs and sets its mtime back to what it was; only
// the ctime shows that it changed.
TEST(MappedInput, ANonOwnersConversionSeesASameSizeWriteByItsCtime) {
  const std::string why_not = test_support::NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  constexpr uid_t kReader = 62012;
  ScratchFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const std::string input = folder.File("page.html");
  std::string content = ContentOfSize(static_cast<std::size_t>(kMapFrom) * 2, 3000);
  WriteBytes(input, content);
  ASSERT_EQ(::chmod(input.c_str(), 0666), 0);
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
  // The converting child says when the input is read and waits for the
  // owner's write to land before it goes on.
  int read_done[2], written[2];
  ASSERT_EQ(::pipe(read_done), 0);
  ASSERT_EQ(::pipe(written), 0);
  static int hook_read_done = -1, hook_written = -1;
  hook_read_done = read_done[1];
  hook_written = written[0];
  test_support::Child child = test_support::Child::Fork([&] {
    if (::setgid(kReader) != 0 || ::setuid(kReader) != 0) return 200;
    file_io::SetHookForTesting([](file_io::seam::Moment moment, const std::string&) {
      if (moment != file_io::seam::Moment::kInputRead) return;
      char byte = 'r';
      if (::write(hook_read_done, &byte, 1) != 1 || ::read(hook_written, &byte, 1) != 1) {
        _exit(201);
      }
    });
    const ConversionOutcome outcome =
        ConvertFileWithOutcome(input, ConversionOptions{false, false});
    return static_cast<int>(outcome.skipped);
  });
  ASSERT_TRUE(child.started());
  ::close(read_done[1]);
  ::close(written[0]);
  char byte = 0;
  ASSERT_EQ(::read(read_done[0], &byte, 1), 1) << "the conversion never read its input";
  content[10] = 'Z';
  const int file = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pwrite(file, content.data(), content.size(), 0),
            static_cast<ssize_t>(content.size()));
  ::close(file);
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
  ASSERT_EQ(::write(written[1], &byte, 1), 1);
  ::close(written[1]);
  ::close(read_done[0]);
  const int exit_code = child.Wait();
  ASSERT_LT(exit_code, 200) << "the child could not become the reader or talk to the test";
  EXPECT_EQ(static_cast<SkipReason>(exit_code), SkipReason::kChangedMeanwhile)
      << SkipReasonText(static_cast<SkipReason>(exit_code));
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
}

TEST(MappedInput, InputShrunkUnderTheScanCountsAsChanged) {
  ScratchFolder folder;
  const std::string path = folder.File("page.html");
  WriteBytes(path, ContentOfSize(static_cast<std::size_t>(kMapFrom) * 2, 3000));
  file_io::Input input;
  ASSERT_EQ(file_io::OpenInput(path, input), SkipReason::kNone);
  MappedInput mapped;
  ASSERT_TRUE(MapInput(input, mapped));
  ASSERT_TRUE(UnchangedSinceMapped(mapped));
  // Most of the mapping's pages are gone now: the scan meets them.
  ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
  KeptRanges kept;
  bool complete = true;
  EXPECT_EQ(FindKeptRangesInMapping(mapped, SIZE_MAX, kept, complete),
            SkipReason::kChangedMeanwhile);
  std::vector<BlockSpan> spans;
  EXPECT_EQ(FindSelectedRangesInMapping(mapped, BlockSelection{{"var"}, {}}, kept, &spans),
            SkipReason::kChangedMeanwhile);
  EXPECT_FALSE(UnchangedSinceMapped(mapped));
  // The scan's guard is gone with it: a bus error anywhere else still ends
  // the process, as it would without the guard.
  EXPECT_DEATH(
      {
        volatile char byte = mapped.bytes()[mapped.size() - 1];
        (void)byte;
      },
      "");
}

TEST(MappedInput, OnlyBigRegularInputsAreMapped) {
  ScratchFolder folder;
  const std::string path = folder.File("page.html");
  for (std::int64_t size : {std::int64_t{0}, kMapFrom - 1, kMapFrom}) {
    SCOPED_TRACE(size);
    WriteBytes(path, std::string(static_cast<std::size_t>(size), 'a'));
    file_io::Input input;
    ASSERT_EQ(file_io::OpenInput(path, input), SkipReason::kNone);
    MappedInput mapped;
    EXPECT_EQ(MapInput(input, mapped), size >= kMapFrom);
    // Declined, the input is still the caller's to read.
    EXPECT_EQ(input.file.IsOpen(), size < kMapFrom);
    EXPECT_EQ(mapped.IsMapped(), size >= kMapFrom);
  }
  // Grown since its size was asked: left to the ordinary read, which says so.
  WriteBytes(path, std::string(static_cast<std::size_t>(kMapFrom), 'a'));
  file_io::Input input;
  ASSERT_EQ(file_io::OpenInput(path, input), SkipReason::kNone);
  // Another program's truncate would wait for the input's read lease; this
  // one, on the same thread, lets it go first.
  ::fcntl(file_io::Descriptor(input.file), F_SETLEASE, F_UNLCK);
  ASSERT_EQ(::truncate(path.c_str(), kMapFrom + 1), 0);
  MappedInput mapped;
  EXPECT_FALSE(MapInput(input, mapped));
  EXPECT_TRUE(input.file.IsOpen());
}

TEST(MappedInput, AFullDiskDuringTheGatheringWriteLeavesNothing) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  std::string dense;
  DenseContent(detail::kDenseInMemoryBelow + 99, dense);
  // The second written out as its list fills: the disk is full at its
  // first write, or at a later one, before the scan has ended.
  for (const std::string& content :
       {ContentOfSize(static_cast<std::size_t>(kMapFrom) + 5000, 300), dense})
  // Within the first request, and after many of its ranges: the request
  // is cut short partway through a range.
  for (std::int64_t after : {std::int64_t{0}, std::int64_t{100000} + 17, std::int64_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(after) + (content.size() == dense.size() ? ", dense" : ""));
    WriteBytes(input, content);
    file_io::SetWriteFailureForTesting(after);
    const ConversionOutcome outcome = ConvertFileWithOutcome(input, ConversionOptions{true, false});
    file_io::SetWriteFailureForTesting(-1);
    EXPECT_EQ(outcome.skipped, SkipReason::kDiskFull);
    EXPECT_TRUE(ReadBytes(input) == content) << "the input was changed";
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
  }
}

TEST(MappedInput, AWriteTheSystemStopsPartwayLeavesNothing) {
  // A file size limit lets the first gathering write through in part and
  // refuses the next (EFBIG): the real failure, not an injected one.
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  const std::string content = ContentOfSize(static_cast<std::size_t>(kMapFrom) + 5000, 3000);
  WriteBytes(input, content);
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  limited.rlim_cur = 1 << 20;
  void (*earlier)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const ConversionOutcome outcome = ConvertFileWithOutcome(input, ConversionOptions{true, false});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, earlier);
  // Said as the limit it is, not as a write that failed for no reason.
  EXPECT_EQ(outcome.skipped, SkipReason::kOverFileSizeLimit);
  EXPECT_TRUE(ReadBytes(input) == content) << "the input was changed";
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
}

}  // namespace
}  // namespace pagewash
