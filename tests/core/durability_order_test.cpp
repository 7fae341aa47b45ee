// The order in which a conversion and a batch write, flush and place, as
// strace sees it: every result flushed before the call that gives it the
// output's name, outputs placed in the order of the input, the folder
// flushed after the last placement. Skipped where strace is missing or may
// not trace here. The judge of the order is tried first on small traces of
// its own, right and wrong.


#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/durability_trace.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace pagewash {
namespace {

using test_support::ScratchFolder;
using test_trace::OrderProblems;
using test_trace::ReadTrace;

// A conversion of "~p" and then "~q" with a plain fsync each; `swap` lets a
// test make one line wrong.
std::string Trace(const std::string& first_flush_or_rename_of_p = "") {
  // Both results are written as strace -y shows an unnamed file: its inode ("#11" here) marked
  // "(deleted)". The flush goes through descriptor 4 and the link through 6, so the two match only
  // by inode, not by descriptor number.
  std::string p_flush = "1001  fsync(4</d/#11>(deleted)) = 0\n";
  std::string p_place = "1001  linkat(6</d/#11>(deleted), \"\", 3</d>, \"~p\", AT_EMPTY_PATH) = 0\n";
  std::string text = "1001  openat(3</d>, \".\", O_WRONLY|O_CLOEXEC|O_TMPFILE, 0644) = 4</d/#11>(deleted)\n"
                     "1001  write(4</d/#11>(deleted), \"ab\", 2) = 2\n";
  // The same flush line is kept but moved behind the link, so the trace still holds a flush of
  // "#11", just too late. The next branch drops it altogether.
  if (first_flush_or_rename_of_p == "rename first") {
    text += "1001  openat(AT_FDCWD</d>, \"/proc/self/fd/4\", O_RDONLY) = 6</d/#11>(deleted)\n" +
            p_place + p_flush;
  } else if (first_flush_or_rename_of_p == "no flush") {
    text += "1001  openat(AT_FDCWD</d>, \"/proc/self/fd/4\", O_RDONLY) = 6</d/#11>(deleted)\n" +
            p_place;
  } else {
    text += p_flush +
            "1001  openat(AT_FDCWD</d>, \"/proc/self/fd/4\", O_RDONLY) = 6</d/#11>(deleted)\n" +
            p_place;
  }
  // "~q" goes the other way round: linked under a temporary name through /proc/self/fd/5, then
  // renamed. The judge finds its content only if the reader has learned from the lines above that
  // 5 is "#12", and if the file is followed from the temporary name to "~q".
  text += "1001  write(5</d/#12>(deleted), \"q\", 1) = 1\n"
          "1001  fsync(5</d/#12>(deleted)) = 0\n"
          "1001  linkat(AT_FDCWD</d>, \"/proc/self/fd/5\", 3</d>, \"~pagewash-0a0b0c0d.tmp\", "
          "AT_SYMLINK_FOLLOW) = 0\n"
          "1001  renameat(3</d>, \"~pagewash-0a0b0c0d.tmp\", 3</d>, \"~q\") = 0\n"
          "1001  fsync(7</d>) = 0\n";
  return text;
}

TEST(DurabilityJudge, PassesTheRightOrderAndNamesEachWrongOne) {
  const std::vector<std::string> outputs = {"/d/~p", "/d/~q"};
  // The right order has to pass first, since the wrong traces below are this one with a single
  // change.
  EXPECT_EQ(OrderProblems(ReadTrace(Trace()), outputs, "/d"), std::vector<std::string>{});

  // One wrong trace, or a right trace with other outputs asked for, and the sentence the judge
  // must give.
  struct Wrong {
    const char* why;
    std::vector<std::string> outputs;
    std::string trace;
    std::string problem;
  };
  std::string folder_unflushed = Trace();
  // The folder's flush is the last line of the trace, so erasing from there to the end takes away
  // nothing else.
  folder_unflushed.erase(folder_unflushed.find("1001  fsync(7</d>)"));
  std::string write_late = Trace();
  // The extra write names "#12", the inode that "~q" got, and so counts against "~q" although its
  // temporary name is long gone.
  write_late += "1001  write(5</d/#12>(deleted), \"more\", 4) = 4\n";
  std::string flush_failed = Trace();
  // The call stays in the trace but returns -1, so a judge that looked for the call alone would
  // wrongly pass it.
  flush_failed.replace(flush_failed.find("fsync(4</d/#11>(deleted)) = 0"),
                       std::string("fsync(4</d/#11>(deleted)) = 0").size(),
                       "fsync(4</d/#11>(deleted)) = -1 EIO (Input/output error)");
  const Wrong cases[] = {
      {"renamed, then flushed", outputs, Trace("rename first"),
       "/d/~p was put in place before its content was flushed"},
      {"never flushed", outputs, Trace("no flush"),
       "/d/~p was put in place before its content was flushed"},
      {"a failed flush", outputs, flush_failed,
       "/d/~p was put in place before its content was flushed"},
      {"placed in the reverse order", {"/d/~q", "/d/~p"}, Trace(),
       "/d/~p was put in place before the output that came before it"},
      {"the folder not flushed at the end", outputs, folder_unflushed,
       "the folder /d was not flushed after the last placement"},
      {"an output never placed", {"/d/~p", "/d/~q", "/d/~r"}, Trace(),
       "/d/~r was never put in place"},
      {"written after its placement", outputs, write_late,
       "/d/~q was written after it was put in place"},
  };
  for (const Wrong& wrong : cases) {
    SCOPED_TRACE(wrong.why);
    // The whole list is compared, so one mistake must give exactly one sentence and set off no
    // second complaint.
    EXPECT_EQ(OrderProblems(ReadTrace(wrong.trace), wrong.outputs, "/d"),
              std::vector<std::string>{wrong.problem});
  }
}

TEST(DurabilityJudge, TakesSharedFlushesAndFlushesThroughARing) {
  const std::vector<std::string> outputs = {"/d/p"};
  const std::string write = "7  write(4</d/#11>(deleted), \"ab\", 2) = 2\n";
  const std::string place =
      "7  linkat(4</d/#11>(deleted), \"\", 3</d>, \"~pagewash-00000001.tmp\", AT_EMPTY_PATH) = 0\n"
      "7  renameat2(3</d>, \"~pagewash-00000001.tmp\", 3</d>, \"p\", 0) = 0\n"
      "7  fsync(3</d>) = 0\n";
  // Three flushes that look unlike a plain fsync: one of the whole file system, one that may be
  // inside a ring submission, and one that strace split over two lines, which must be joined to
  // "fdatasync(4</d/#11>(deleted)) = 0".
  for (const std::string& flush :
       {std::string("7  syncfs(4</d/#11>(deleted)) = 0\n"),
        std::string("7  io_uring_enter(5<anon_inode:[io_uring]>, 1, 1, IORING_ENTER_GETEVENTS, "
                    "NULL, 8) = 1\n"),
        std::string("7  fdatasync(4</d/#11>(deleted) <unfinished ...>\n"
                    "7  <... fdatasync resumed>) = 0\n")}) {
    SCOPED_TRACE(flush);
    EXPECT_EQ(OrderProblems(ReadTrace(write + flush + place), outputs, "/d"),
              std::vector<std::string>{});
    // The same flush before the last write covers nothing of it.
    EXPECT_EQ(OrderProblems(ReadTrace(flush + write + place), outputs, "/d"),
              std::vector<std::string>{"/d/p was put in place before its content was flushed"});
  }
}

TEST(DurabilityJudge, TakesAFlushOfAnotherThreadWhenItReturns) {
  const std::vector<std::string> outputs = {"/d/p"};
  // Thread 8 starts the flush of the file that thread 7 wrote, and its call is still running when
  // this part ends.
  const std::string begin =
      "7  write(4</d/#11>(deleted), \"ab\", 2) = 2\n"
      "8  fdatasync(4</d/#11>(deleted) <unfinished ...>\n";
  const std::string flushed = "8  <... fdatasync resumed>) = 0\n";
  const std::string place =
      "7  linkat(4</d/#11>(deleted), \"\", 3</d>, \"p\", AT_EMPTY_PATH) = 0\n";
  const std::string folder = "7  fsync(3</d>) = 0\n";
  // The flush counts from its "resumed" line, here before the link, so the content is on the disk
  // in time.
  EXPECT_EQ(OrderProblems(ReadTrace(begin + flushed + place + folder), outputs, "/d"),
            std::vector<std::string>{});
  // Begun before the placement, but done only after it.
  EXPECT_EQ(OrderProblems(ReadTrace(begin + place + flushed + folder), outputs, "/d"),
            std::vector<std::string>{"/d/p was put in place before its content was flushed"});
}

// ---------------------------------------------------------------------------
// Real conversions under strace

// `args` run with its standard output gone: its exit code, or -1.
int RunProgram(const std::vector<std::string>& args) {
  return test_support::RunProgram(args, test_support::ChildOutput::kOnlyErrorsShown);
}

// The calls ReadTrace turns into events must be named here, or strace leaves them out. open and
// openat make no events, but the descriptor they return is shown with its path, which tells the
// reader what a later /proc/self/fd/N stands for.
const char kCalls[] =
    "trace=fsync,fdatasync,syncfs,linkat,renameat,renameat2,rename,io_uring_enter,"
    "open,openat,write,pwrite64,writev,pwritev,pwritev2";

// Why nothing can be traced here, or empty when it can.
std::string NoTracing() {
  // A trial run: strace passes on the exit code of `true`, so 0 means that it was found and was
  // allowed to trace.
  if (RunProgram({"strace", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"}) != 0) {
    return "strace is missing or may not trace here";
  }
  return "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Traced {
  const char* why;
  const char* how;   // one, batch
  bool overwrite;
  int files;
  bool old_outputs;  // "~" files already there, so that they are renamed over
  // io_uring refused, so that each flush is an fsync of its own file, made
  // by the threads that flush while the next files are converted: the
  // judge then sees which flush covers which file.
  bool no_ring = false;
};

TEST(DurabilityOrder, EveryResultIsFlushedBeforeItsPlaceAndTheFolderAfter) {
  const std::string why_not = NoTracing();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  // The leak checker of a sanitizer build cannot run under ptrace; the
  // traced program's leaks are the other tests' business.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
  const Traced cases[] = {
      {"one conversion to its \"~\" file", "one", false, 1, false},
      {"one file rewritten", "one", true, 1, false},
      {"a batch of new \"~\" files", "batch", false, 6, false},
      {"a batch over old \"~\" files", "batch", false, 6, true},
      {"a batch of rewritten files", "batch", true, 6, false},
      {"a batch of more files than may wait at once", "batch", true, 140, false},
      {"a batch of groups flushed in threads while the next ones are converted", "batch", true,
       140, false, true},
      {"the same for new \"~\" files over old ones", "batch", false, 140, true, true},
  };
  for (const Traced& row : cases) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    const std::string place = std::filesystem::canonical(folder.path()).string();
    std::vector<std::string> args = {"strace", "-f", "-y",  "-qq", "-e", "signal=none",
                                     "-e",     kCalls, "-o", folder.File("trace"),
                                     test_support::BesideTheTest("traced_conversion"), row.how,
                                     row.overwrite ? "overwrite" : "copy"};
    if (row.no_ring) {
      args.insert(args.begin() + 1, {"-e", "inject=io_uring_setup:error=ENOSYS"});
    }
    std::filesystem::create_directory(folder.path() / "pages");
    std::vector<std::string> outputs;
    for (int i = 0; i < row.files; ++i) {
      // Names out of their sorted order, so that the order seen is the input's.
      const std::string name = std::to_string((i * 7 + 3) % 211) + ".html";
      folder.Write("pages/" + name, "<p>" + name + "<script>x()</script></p>");
      if (row.old_outputs) folder.Write("pages/~" + name, "old");
      args.push_back(folder.File("pages/" + name));
      outputs.push_back(place + "/pages/" + (row.overwrite ? name : "~" + name));
    }
    ASSERT_EQ(RunProgram(args), 0) << "the traced conversion failed";
    const std::string trace = ReadAll(folder.File("trace"));
    const std::vector<std::string> problems =
        OrderProblems(ReadTrace(trace), outputs, place + "/pages");
    EXPECT_EQ(problems, std::vector<std::string>{}) << trace;
  }
}

}  // namespace
}  // namespace pagewash
