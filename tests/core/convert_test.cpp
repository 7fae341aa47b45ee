/*
 * Checks, on real files in scratch folders, where a conversion puts its result and what it leaves
 * alone when it cannot finish. The naming test only compares strings. The conversion tests write
 * an input, set up an obstacle or attribute where one is needed, call ConvertFile, and judge it by
 * what is then on disk: file bytes, the names in the folder, permission bits or attributes.
 * Nothing is taken from ConvertFile itself, so a skipped conversion shows as unchanged bytes and
 * no added name. The injected write failure and the umask are state of the whole process, so they
 * are put back after use.
 */
#include "core/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/testing_hooks.h"
#include "tests/core/convert_test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/child_process.h"
#endif

namespace pagewash {
namespace {

using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// ---------------------------------------------------------------------------
// Output naming

struct NamingCase {
  // Shown by SCOPED_TRACE when a row fails, since the comparison alone would not say which rule
  // the row stands for.
  const char* why;
  const char* path;
  bool overwrite;
  const char* expected;
};

// Needs no files, as the output path is worked out from the text alone. With overwrite the path
// comes back unchanged; otherwise one "~" goes in right after the last separator, or at the front
// if there is none. So "/srv/" gives "/srv/~" and an empty path gives "~". The platform decides
// what counts as a separator: for "D:/site/pages\a.htm" the "~" lands before "a.htm" on Windows
// but before "pages" on POSIX.
TEST(OutputPathForTest, NamesTheOutputBesideTheInput) {
  const NamingCase cases[] = {
      {"overwrite keeps the path", "C:\\web\\index.html", true, "C:\\web\\index.html"},
      {"overwrite keeps even an empty path", "", true, ""},
#ifdef _WIN32
      {"backslash folder", "C:\\web\\index.html", false, "C:\\web\\~index.html"},
      {"last separator is a backslash", "D:/site/pages\\a.htm", false,
       "D:/site/pages\\~a.htm"},
      {"drive root", "C:\\", false, "C:\\~"},
#else
      // A backslash is part of the file name on POSIX.
      {"backslash folder", "C:\\web\\index.html", false, "~C:\\web\\index.html"},
      {"last separator is a backslash", "D:/site/pages\\a.htm", false,
       "D:/site/~pages\\a.htm"},
      {"drive root", "C:\\", false, "~C:\\"},
#endif
      {"last separator is a slash", "D:/site\\pages/a.htm", false, "D:/site\\pages/~a.htm"},
      {"POSIX folder", "/var/www/index.html", false, "/var/www/~index.html"},
      {"several dots", "/x/report.final.html", false, "/x/~report.final.html"},
      {"name already begins with ~", "/x/~page.html", false, "/x/~~page.html"},
      {"no separator", "page.html", false, "~page.html"},
      {"ends in a separator", "/srv/", false, "/srv/~"},
      {"root folder", "/", false, "/~"},
      {"empty path", "", false, "~"},
  };
  for (const NamingCase& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(OutputPathFor(row.path, row.overwrite), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Round trips

// Only the named files may be in the folder: no temporary file stays behind.
void ExpectOnly(const ScratchFolder& folder, const std::set<std::string>& names) {
  // Compares the full set of names, so a missing file fails as surely as a leftover one. Folders
  // inside count by their own name; their contents need a check of their own.
  EXPECT_EQ(NamesIn(folder.path()), names);
}

struct RoundTripCase {
  const char* why;
  // A std::string rather than a char pointer, because some contents hold a zero byte, which would
  // end a C string early.
  std::string input;
  std::string expected;
};

// Shared by the "~" file test and the overwrite test, so both ways of placing the result are held
// to the same expected bytes.
std::vector<RoundTripCase> RoundTripCases() {
  // The length 9 is given explicitly: the first byte is zero, and without a length the string
  // would be empty. The line ending and 0x1A are there because text-mode file access on Windows
  // would alter them or stop at them.
  const std::string binary("\0\x01\x7f\x80\xff\xfe\r\n\x1a", 9);
  std::string large(300000, 'a');
  // The replacement is 18 bytes of script and two dots, 20 in all, so the total stays 300000 and
  // the tail starts at 1020. The expected result is 1000 + 2 + 298980 = 299982 bytes. The dots
  // show that the bytes right after the block survive.
  large.replace(1000, 20, "<script>x</script>..");
  return {
      {"empty input gives an empty output", "", ""},
      {"no script gives the same bytes", "<p>plain</p>\r\n", "<p>plain</p>\r\n"},
      {"bytes 0 and 0x80+ pass through", binary, binary},
      {"script removed between binary bytes", binary + "<SCRIPT>evil()</script>" + binary,
       binary + binary},
      {"everything is script", "<script>a</script>", ""},
      {"unclosed block stays", "a<script>b</script>c<script>d", "ac<script>d"},
      {"large content", large, large.substr(0, 1000) + ".." + large.substr(1020)},
  };
}

TEST(ConvertFileTest, WritesTheStrippedContentToTheTildeFile) {
  for (const RoundTripCase& row : RoundTripCases()) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    WriteBytes(input, row.input);
    ConvertFile(input, false);
    // The input is compared as well, since a result written to the wrong name could otherwise go
    // unnoticed in rows where nothing is stripped.
    EXPECT_EQ(ReadBytes(input), row.input) << "the input must not change";
    EXPECT_EQ(ReadBytes(folder.File("~page.html")), row.expected);
    ExpectOnly(folder, {"page.html", "~page.html"});
  }
}

TEST(ConvertFileTest, OverwritesTheInputWithTheStrippedContent) {
  for (const RoundTripCase& row : RoundTripCases()) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    WriteBytes(input, row.input);
    ConvertFile(input, true);
    EXPECT_EQ(ReadBytes(input), row.expected);
    ExpectOnly(folder, {"page.html"});
  }
}

// The earlier result is 5000 bytes and the new one 3. Writing over the old bytes without cutting
// the file would leave a tail of 4997, which the exact comparison catches.
TEST(ConvertFileTest, ReplacesALongerTildeFileWhole) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, "new<script>x</script>");
  WriteBytes(folder.File("~page.html"), std::string(5000, 'o'));
  ConvertFile(input, false);
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), "new");
  ExpectOnly(folder, {"page.html", "~page.html"});
}

// A leading "~" gets no special treatment: the file is converted as an input like others and its
// result gets a second "~", rather than the file being skipped or rewritten in place.
TEST(ConvertFileTest, ConvertsAFileThatIsAlreadyATildeFile) {
  ScratchFolder folder;
  const std::string input = folder.File("~page.html");
  WriteBytes(input, "a<script></script>b");
  ConvertFile(input, false);
  EXPECT_EQ(ReadBytes(folder.File("~~page.html")), "ab");
  EXPECT_EQ(ReadBytes(input), "a<script></script>b");
}

// ---------------------------------------------------------------------------
// Inputs that are skipped: nothing is created and nothing is written

#ifndef _WIN32
// Runs the conversion in a child process, so that a regression that blocks
// on a FIFO or a device fails the test instead of hanging it.
void ConvertInChild(const std::string& path, bool overwrite) {
  // The child shares the file system but not memory with the test, so its effects are seen only
  // through the folder. Its return value of 0 becomes the exit status checked below, which tells a
  // normal return from a crash.
  test_support::Child child = test_support::Child::Fork([&] {
    ConvertFile(path, overwrite);
    return 0;
  });
  ASSERT_TRUE(child.started()) << std::strerror(errno);
  // Twenty seconds is far more than these inputs need, so running out of time means the conversion
  // is blocked. Wait is called only after the child has ended, so the test itself cannot hang
  // there.
  if (child.EndsWithin(std::chrono::seconds(20))) {
    EXPECT_EQ(child.Wait(), 0);
    return;
  }
  ADD_FAILURE() << "the conversion of " << path << " did not return";
}
#else
void ConvertInChild(const std::string& path, bool overwrite) { ConvertFile(path, overwrite); }
#endif

struct SkippedCase {
  const char* why;
  const char* name;  // what is converted, inside the scratch folder
  // A plain function pointer is enough because the lambdas in the table capture nothing. An ASSERT
  // inside one returns from that lambda only, and the row then goes on with whatever was made.
  void (*make)(const ScratchFolder& folder);
};

// Each row is run in both modes on a fresh folder. A skip is recognised by the same set of names
// before and after and, where the path leads to a regular file, by an unchanged size.
TEST(ConvertFileTest, SkipsWhatIsNotAReadableRegularFile) {
  const SkippedCase cases[] = {
      {"missing path", "missing.html", [](const ScratchFolder&) {}},
      {"folder", "folder.html",
       [](const ScratchFolder& folder) {
         std::filesystem::create_directory(folder.path() / "folder.html");
       }},
      {"2 GiB, one byte above the largest length", "huge.html",
       [](const ScratchFolder& folder) {
         WriteBytes(folder.File("huge.html"), "<script></script>");
         // Extends the file to 2147483648 bytes without writing them, so on file systems with
         // sparse files it takes almost no space. The script block at the start means that a
         // conversion, if it did run, would have something to remove.
         std::filesystem::resize_file(folder.path() / "huge.html", std::uintmax_t{1} << 31);
       }},
#ifndef _WIN32
      {"FIFO without a writer", "fifo.html",
       [](const ScratchFolder& folder) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
         // here. The child process in ConvertInChild keeps such a wait from stopping the tests.
         ASSERT_EQ(mkfifo(folder.File("fifo.html").c_str(), 0644), 0);
       }},
      {"link to an endless device", "zero.html",
       [](const ScratchFolder& folder) {
         // Reading /dev/zero never reaches an end, so the conversion has to turn it down by its
         // kind and not by reading it. The link also shows that the kind of the target counts, not
         // that of the link.
         std::filesystem::create_symlink("/dev/zero", folder.path() / "zero.html");
       }},
      {"link that points nowhere", "dangling.html",
       [](const ScratchFolder& folder) {
         std::filesystem::create_symlink("gone.html", folder.path() / "dangling.html");
       }},
      // Both hold a regular file whose recorded size is not its content's.
      {"file longer than its recorded size", "proc.html",
       [](const ScratchFolder& folder) {
         // The kernel makes this text on reading and records a size of 0. Trusting the size would
         // give an empty result for a file that has content. "/proc/self" means whichever process
         // looks it up, so the child reads its own status.
         ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
         std::filesystem::create_symlink("/proc/self/status", folder.path() / "proc.html");
       }},
      {"file shorter than its recorded size", "sys.html",
       [](const ScratchFolder& folder) {
         const char* shorter = "/sys/devices/system/cpu/online";
         ASSERT_TRUE(std::filesystem::is_regular_file(shorter));
         std::ifstream in(shorter, std::ios::binary);
         const std::string content{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
         // Confirms the premise on the running kernel: the recorded size must exceed what a full
         // read returns. Without that the row would test an ordinary file and prove nothing about
         // a short read.
         ASSERT_GT(std::filesystem::file_size(shorter), content.size());
         std::filesystem::create_symlink(shorter, folder.path() / "sys.html");
       }},
#endif
  };
  for (const SkippedCase& row : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (overwrite ? ", overwrite" : ", tilde file"));
      ScratchFolder folder;
      row.make(folder);
      const std::set<std::string> before = NamesIn(folder.path());
      const std::string path = folder.File(row.name);
      // is_regular_file follows links and is false for a missing path, so file_size is asked only
      // where it has an answer. Sizes are compared rather than bytes, which spares reading 2 GiB
      // for the largest row.
      const auto size_before = std::filesystem::is_regular_file(path)
                                   ? std::filesystem::file_size(path)
                                   : 0;
      ConvertInChild(path, overwrite);
      EXPECT_EQ(NamesIn(folder.path()), before);
      if (std::filesystem::is_regular_file(path)) {
        EXPECT_EQ(std::filesystem::file_size(path), size_before);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Outputs that are left as they are

void MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  // Clears the write bits for owner, group and others alike, leaving 0444, the exact value
  // IsReadOnly looks for.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
#endif
}

bool IsReadOnly(const std::string& path) {
#ifdef _WIN32
  return (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && (entry.st_mode & 0777) == 0444;
#endif
}

TEST(ConvertFileTest, LeavesAReadOnlyOutputUnchanged) {
  // Root may write any file; the guard must hold by the mode bits alone.
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "read-only input, overwrite" : "read-only tilde file");
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    const std::string output = folder.File(overwrite ? "page.html" : "~page.html");
    WriteBytes(input, "a<script>b</script>c");
    if (!overwrite) WriteBytes(output, "old");
    // With overwrite, input and output are the same file, so this holds the unstripped input;
    // otherwise it holds "old". It is read before the file is made read-only, and the later
    // comparison works for both modes.
    const std::string before = ReadBytes(output);
    MakeReadOnly(output);
    ConvertFile(input, overwrite);
    EXPECT_EQ(ReadBytes(output), before);
    EXPECT_TRUE(IsReadOnly(output));
    ExpectOnly(folder, overwrite ? std::set<std::string>{"page.html"}
                                 : std::set<std::string>{"page.html", "~page.html"});
  }
}

// Turns the injected write failure off again however the test ends.
struct WriteFailure {
  explicit WriteFailure(std::int64_t after_bytes) {
    // The number is how many bytes may still be written before writes fail; -1 in the destructor
    // turns the failure off.
    file_io::SetWriteFailureForTesting(after_bytes);
  }
  ~WriteFailure() { file_io::SetWriteFailureForTesting(-1); }
};

TEST(ConvertFileTest, AFailedWriteLeavesTheOutputAsItWas) {
  const std::string content = "keep<script>x</script>" + std::string(100000, 'k');
  // The script block "<script>x</script>" is 18 bytes long, so the content of 4 + 18 + 100000 =
  // 100022 bytes shrinks to 100004.
  const std::int64_t result_size = static_cast<std::int64_t>(content.size()) - 18;
  // Fails at the first byte, just after it, halfway at 50002 and one byte short of the end at
  // 100003. The last is the hardest to notice, since nearly the whole result has been written by
  // then.
  for (const std::int64_t after_bytes : {std::int64_t{0}, std::int64_t{1}, result_size / 2,
                                         result_size - 1}) {
    for (const bool overwrite : {true, false}) {
      SCOPED_TRACE("failing after " + std::to_string(after_bytes) + " bytes" +
                   (overwrite ? ", overwrite" : ", tilde file"));
      ScratchFolder folder;
      const std::string input = folder.File("page.html");
      const std::string output = folder.File(overwrite ? "page.html" : "~page.html");
      WriteBytes(input, content);
      if (!overwrite) WriteBytes(output, "an earlier result");
      const std::string before = ReadBytes(output);
      const std::set<std::string> names = NamesIn(folder.path());
      {
        WriteFailure failure(after_bytes);
        ConvertFile(input, overwrite);
      }
      EXPECT_EQ(ReadBytes(output), before);
      EXPECT_EQ(ReadBytes(input), content);
      EXPECT_EQ(NamesIn(folder.path()), names);
    }
  }
  // The same conversion goes through once writes succeed again, so the
  // failures above came from the injected fault.
  ScratchFolder folder;
  WriteBytes(folder.File("page.html"), content);
  {
    // A limit of exactly the result's 100004 bytes lets the conversion finish, which also fixes
    // the boundary: one byte less fails in the loop above, this many does not.
    WriteFailure failure(result_size);
    ConvertFile(folder.File("page.html"), true);
  }
  EXPECT_EQ(ReadBytes(folder.File("page.html")).size(), static_cast<std::size_t>(result_size));
}

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Windows: sharing modes and attributes

// Another program's handle on a file, closed at the end of the scope.
struct OtherHandle {
  OtherHandle(const std::string& path, DWORD access, DWORD share)
      : handle(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // Without the handle the test would run with nobody holding the file and could pass for the
    // wrong reason, so a failed open is recorded as a failure. The destructor skips CloseHandle in
    // that case.
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "cannot open " << path;
  }
  ~OtherHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE handle;
};

TEST(ConvertFileWindowsTest, LeavesAnOutputHeldOpenForWritingUnchanged) {
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "input held, overwrite" : "tilde file held");
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    const std::string output = folder.File("~page.html");
    WriteBytes(input, "a<script>b</script>c");
    WriteBytes(output, "old");
    // The "~" file is created in both modes, so the expected names are the same for both. What
    // changes is which file the writer holds, and that is the one the conversion would have to
    // replace.
    const std::string held = overwrite ? input : output;
    const std::string before = ReadBytes(held);
    {
      // Sharing everything, so that only the converter's own check keeps
      // the file from being replaced under the writer.
      OtherHandle writer(held, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      ConvertFile(input, overwrite);
    }
    EXPECT_EQ(ReadBytes(held), before);
    ExpectOnly(folder, {"page.html", "~page.html"});
  }
}

TEST(ConvertFileWindowsTest, WritesWhileOthersReadTheOutput) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, "a<script>b</script>c");
  {
    OtherHandle reader(input, GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ConvertFile(input, true);
  }
  // Wine refuses a rename over a file that is open at all, even to a reader
  // that lets it be deleted; the file is then skipped whole, as on Windows
  // for a reader that does not.
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(ReadBytes(input), wine ? "a<script>b</script>c" : "ac");
  ExpectOnly(folder, {"page.html"});
}

TEST(ConvertFileWindowsTest, RewritesHiddenAndSystemFilesKeepingTheirAttributes) {
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "hidden system input, overwrite" : "hidden system tilde file");
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    const std::string output = folder.File(overwrite ? "page.html" : "~page.html");
    WriteBytes(input, "a<script>b</script>c");
    if (!overwrite) WriteBytes(output, "an earlier, longer result");
    // The attributes go on last, once the file has its content. Windows refuses to recreate an
    // existing hidden or system file with CREATE_ALWAYS unless the call names those attributes, so
    // plain rewriting is not enough here.
    ASSERT_TRUE(SetFileAttributesA(output.c_str(), kept));
    ConvertFile(input, overwrite);
    EXPECT_EQ(ReadBytes(output), "ac");
    // Masked to the two attributes under test, because others, such as the archive bit, may change
    // when a file is written.
    EXPECT_EQ(GetFileAttributesA(output.c_str()) & kept, kept);
    ExpectOnly(folder, overwrite ? std::set<std::string>{"page.html"}
                                 : std::set<std::string>{"page.html", "~page.html"});
  }
}

TEST(ConvertFileWindowsTest, SkipsAnInputHeldOpenForWriting) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, "a<script>b</script>c");
  {
    // The writer lets others read, so an open that also shares writing would succeed and could
    // meet half-written content. The conversion must give up instead, and no "~" file may appear.
    OtherHandle writer(input, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ConvertFile(input, false);
  }
  ExpectOnly(folder, {"page.html"});
}

#else
// ---------------------------------------------------------------------------
// POSIX: permission bits, symbolic links, a full disk

mode_t ModeOf(const std::string& path) {
  struct stat entry;
  EXPECT_EQ(stat(path.c_str(), &entry), 0) << path;
  // The mask 07777 keeps the set-id and sticky bits beside the nine permission bits and drops the
  // file type, so results compare directly with octal constants.
  return entry.st_mode & 07777;
}

TEST(ConvertFilePosixTest, KeepsThePermissionBitsOfARewrittenFile) {
  // The trace prints the mode in decimal: 0600 shows as 384, 0640 as 416, 0755 as 493 and 0666 as
  // 438. 0666 is telling, because a file newly created under the common umask 022 would end up as
  // 0644.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0666}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    WriteBytes(input, "a<script>b</script>c");
    ASSERT_EQ(chmod(input.c_str(), mode), 0);
    ConvertFile(input, true);
    EXPECT_EQ(ModeOf(input), mode);
    EXPECT_EQ(ReadBytes(input), "ac");
  }
}

// A "~" file holds the input's content, so it gets the input's permission
// bits (less the umask), whatever an earlier "~" file had: never wider.
TEST(ConvertFilePosixTest, ATildeFileGetsTheInputsPermissionBits) {
  struct Case {
    const char* why;
    mode_t input;
    // An int rather than a mode_t, so that -1 can stand for no earlier file.
    int earlier;  // mode of a "~" file already there; -1: none
    mode_t expected;
  };
  const Case cases[] = {
      {"private input", 0600, -1, 0600},
      {"private input over a readable earlier result", 0600, 0644, 0600},
      {"private input over a world-writable earlier result", 0600, 0666, 0600},
      {"group-readable input", 0640, -1, 0640},
      {"executable input", 0755, -1, 0755},
      {"earlier result that was write-only", 0644, 0200, 0644},
      {"set-id bits are not carried over", 06755, -1, 0755},
  };
  // Fixes the mask so that the expected modes do not depend on the shell that started the tests.
  // None of the expected values has a bit that 022 would clear. The old mask is restored after the
  // loop.
  const mode_t old_mask = umask(022);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    const std::string output = folder.File("~page.html");
    WriteBytes(input, "a<script>b</script>c");
    ASSERT_EQ(chmod(input.c_str(), row.input), 0);
    if (row.earlier >= 0) {
      WriteBytes(output, "old");
      ASSERT_EQ(chmod(output.c_str(), static_cast<mode_t>(row.earlier)), 0);
    }
    ConvertFile(input, false);
    EXPECT_EQ(ModeOf(output), row.expected);
    EXPECT_EQ(ReadBytes(output), "ac");
    EXPECT_EQ(ModeOf(input), row.input);
  }
  umask(old_mask);
}

TEST(ConvertFilePosixTest, KeepsTheOwnerWhereAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const uid_t owner = 4321;
  const gid_t group = 8765;
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "tilde file");
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    const std::string output = folder.File(overwrite ? "page.html" : "~page.html");
    WriteBytes(input, "a<script>b</script>c");
    if (!overwrite) WriteBytes(output, "old");
    ASSERT_EQ(chown(output.c_str(), owner, group), 0);
    // Set after chown, because Linux may clear the set-id bits when the owner changes, even for
    // root. In the other order the file could lose the leading 4 before the conversion starts.
    ASSERT_EQ(chmod(output.c_str(), 04750), 0);
    ConvertFile(input, overwrite);
    struct stat entry;
    ASSERT_EQ(stat(output.c_str(), &entry), 0);
    if (overwrite) {
      EXPECT_EQ(entry.st_uid, owner);
      EXPECT_EQ(entry.st_gid, group);
      EXPECT_EQ(entry.st_mode & 07777, mode_t{04750});
    } else {
      // An earlier "~" file of another user is not given back to them: it
      // would hand them the input's content.
      EXPECT_EQ(entry.st_uid, geteuid());
      EXPECT_EQ(entry.st_mode & 07777, ModeOf(input));
    }
    EXPECT_EQ(ReadBytes(output), "ac");
  }
}

TEST(ConvertFilePosixTest, ANewTildeFileGetsTheUsualPermissions) {
  ScratchFolder folder;
  // Set before the input is written, so it applies to both files. A file created with the usual
  // 0666 becomes 0666 less 027, which is 0640, the mode expected of the "~" file.
  const mode_t old_mask = umask(027);
  WriteBytes(folder.File("page.html"), "a<script>b</script>c");
  ConvertFile(folder.File("page.html"), false);
  umask(old_mask);
  EXPECT_EQ(ModeOf(folder.File("~page.html")), mode_t{0640});
}

bool IsLink(const std::string& path) {
  // symlink_status looks at the entry itself. Plain status would follow the link and report the
  // target's kind, so a link to a page would look like a regular file.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// The link's target is relative to the folder holding the link. Both folders are listed
// afterwards, because a temporary file could be left beside the link or beside the real file.
TEST(ConvertFilePosixTest, WritesThroughASymbolicLinkThatStaysALink) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "real");
  const std::string real = folder.File("real/page.html");
  WriteBytes(real, "a<script>b</script>c");
  std::filesystem::create_symlink("real/page.html", folder.path() / "link.html");

  ConvertFile(folder.File("link.html"), true);
  EXPECT_TRUE(IsLink(folder.File("link.html")));
  EXPECT_EQ(ReadBytes(real), "ac");
  ExpectOnly(folder, {"link.html", "real"});
  EXPECT_EQ(NamesIn(folder.path() / "real"), (std::set<std::string>{"page.html"}));
}

// Unlike an input link, which is followed, a link at the output name is treated as an old result
// and gives way to a regular file. Its former target keeps "old", so a planned result cannot land
// in another folder.
TEST(ConvertFilePosixTest, ReplacesALinkAtTheTildeNameItself) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "elsewhere");
  WriteBytes(folder.File("page.html"), "a<script>b</script>c");
  WriteBytes(folder.File("elsewhere/result.html"), "old");
  std::filesystem::create_symlink("elsewhere/result.html", folder.path() / "~page.html");

  ConvertFile(folder.File("page.html"), false);
  EXPECT_FALSE(IsLink(folder.File("~page.html")));
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), "ac");
  EXPECT_EQ(ReadBytes(folder.File("elsewhere/result.html")), "old");
  EXPECT_EQ(ReadBytes(folder.File("page.html")), "a<script>b</script>c");
  EXPECT_EQ(NamesIn(folder.path() / "elsewhere"), (std::set<std::string>{"result.html"}));
}

// Writing through the link would turn the input into "ac" although overwriting was not asked for.
// Replacing the link leaves two separate files, the untouched input and its result.
TEST(ConvertFilePosixTest, NeverWritesTheInputThroughATildeLinkToIt) {
  ScratchFolder folder;
  WriteBytes(folder.File("page.html"), "a<script>b</script>c");
  std::filesystem::create_symlink("page.html", folder.path() / "~page.html");
  ConvertFile(folder.File("page.html"), false);
  EXPECT_EQ(ReadBytes(folder.File("page.html")), "a<script>b</script>c");
  EXPECT_FALSE(IsLink(folder.File("~page.html")));
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), "ac");
  ExpectOnly(folder, {"page.html", "~page.html"});
}

// A tmpfs of a few pages mounted on a scratch folder, unmounted at the end.
class TinyDisk {
 public:
  explicit TinyDisk(const std::filesystem::path& where) : where_(where) {
    std::filesystem::create_directory(where_);
    // 64k is 16 pages of 4 KiB, small enough to fill quickly yet roomy enough for an input and its
    // result. Mounting may be refused even to root, for instance in a container, so the outcome is
    // kept for the test to skip on.
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TinyDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still has a file open
    // on it, so cleanup does not fail as busy.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system at `folder` until a write fails.
void FillUp(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(512, 'f');
  // A short write still counts as progress and the loop goes on; it ends when write returns -1
  // because no space is left. Small chunks leave little room unused at the end.
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
}

TEST(ConvertFilePosixTest, AFullDiskLeavesTheOutputAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tiny tmpfs needs root";
  ScratchFolder folder;
  // Declared after the scratch folder and therefore destroyed before it, so the mount is gone by
  // the time the folder's own destructor runs.
  TinyDisk disk(folder.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

  // The input is 20018 bytes and the result 20000, five 4 KiB pages each. Together with the one
  // page of an earlier result they fit in 16 pages, so once the filler is gone the second
  // conversion has room.
  const std::string content = std::string(20000, 'p') + "<script>x</script>";
  const std::string result(20000, 'p');
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "tilde file");
    const std::string input = folder.File("disk/page.html");
    const std::string output = folder.File(overwrite ? "disk/page.html" : "disk/~page.html");
    WriteBytes(input, content);
    if (!overwrite) WriteBytes(output, "an earlier result");
    const std::string before = ReadBytes(output);
    FillUp(folder.File("disk/filler"));

    ConvertFile(input, overwrite);
    EXPECT_EQ(ReadBytes(output), before);
    EXPECT_EQ(ReadBytes(input), content);
    std::set<std::string> names = {"page.html", "filler"};
    if (!overwrite) names.insert("~page.html");
    EXPECT_EQ(NamesIn(folder.path() / "disk"), names);

    // With room again the same conversion succeeds: the disk was the cause.
    std::filesystem::remove(folder.path() / "disk/filler");
    ConvertFile(input, overwrite);
    EXPECT_EQ(ReadBytes(output), result);
    // Empties the disk so that the next mode starts with no files from this one; a leftover name
    // would break its comparison of names. The names are gathered before the first removal, so
    // deleting does not disturb the loop.
    for (const auto& name : NamesIn(folder.path() / "disk")) {
      std::filesystem::remove(folder.path() / "disk" / name);
    }
  }
}
#endif

}  // namespace
}  // namespace pagewash
