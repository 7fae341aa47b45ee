// Each file's flush gives that file's own result, whichever way the flushes
// are made, and reaches the file system's server on FUSE, where a file
// system wide flush sends none.

#include "core/files/linux/flush_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_batch.h"
#include "core/files/testing_hooks.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#ifdef PAGEWASH_HAVE_LIBURING
#include <dlfcn.h>
#include <liburing.h>

#include <atomic>

// The flush layer's submissions come here first, this program's own
// io_uring_submit, which hands them on to liburing's: a test makes the one
// it chooses fail, as a ring would that the kernel stops taking work from.
namespace {
std::atomic<int> submissions_before_failure{-1};  // -1: none fails
}  // namespace

extern "C" int io_uring_submit(struct io_uring* ring) {
  const int left = submissions_before_failure.load();
  if (left == 0) {
    submissions_before_failure = -1;
    return -EBUSY;
  }
  if (left > 0) submissions_before_failure = left - 1;
  using Submit = int (*)(struct io_uring*);
  static const Submit real = reinterpret_cast<Submit>(::dlsym(RTLD_NEXT, "io_uring_submit"));
  return real(ring);
}
#endif

namespace pagewash::file_io {
namespace {

using test_support::Child;
using test_support::ScratchFolder;

// Descriptors closed when the test ends.
struct Descriptors {
  std::vector<int> open;
  ~Descriptors() {
    for (int fd : open) ::close(fd);
  }
  int Add(int fd) {
    open.push_back(fd);
    return fd;
  }
};

// A file written but not flushed, open for writing.
int NewFile(const ScratchFolder& folder, const std::string& name, Descriptors& held) {
  const int fd = held.Add(
      ::open(folder.File(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_GE(fd, 0) << name;
  EXPECT_EQ(::write(fd, "<p>page</p>", 11), 11);
  return fd;
}

// A batch where some flushes must fail: the read end of a pipe (no flush
// for it: EINVAL) and a descriptor that is not open (EBADF), among files.
// `size` files in all, so that batches longer than one submission show too.
struct MixedBatch {
  std::vector<int> files;
  std::vector<int> expected;
};

MixedBatch MakeMixedBatch(const ScratchFolder& folder, std::size_t size, Descriptors& held) {
  MixedBatch batch;
  int pipe_ends[2];
  EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  held.Add(pipe_ends[0]);
  held.Add(pipe_ends[1]);
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 7 == 3) {
      batch.files.push_back(pipe_ends[0]);
      batch.expected.push_back(EINVAL);
    } else if (i % 11 == 5) {
      batch.files.push_back(-1);
      batch.expected.push_back(EBADF);
    } else {
      batch.files.push_back(NewFile(folder, "f" + std::to_string(i), held));
      batch.expected.push_back(0);
    }
  }
  return batch;
}

bool IoUringAllowed() {
#ifdef PAGEWASH_HAVE_LIBURING
  std::ifstream disabled("/proc/sys/kernel/io_uring_disabled");
  int value = 0;
  return !(disabled >> value) || value == 0;
#else
  return false;
#endif
}

struct WayCase {
  const char* why;
  FlushWay best;
  std::size_t size;
};

class FlushEachTest : public ::testing::TestWithParam<WayCase> {
 protected:
  void TearDown() override { SetBestFlushWayForTesting(FlushWay::kSubmittedTogether); }
};

TEST_P(FlushEachTest, GivesEachFileItsOwnResult) {
  const WayCase& row = GetParam();
  if (row.best == FlushWay::kSubmittedTogether && !IoUringAllowed()) {
    GTEST_SKIP() << "io_uring is not available here";
  }
  SetBestFlushWayForTesting(row.best);
  ScratchFolder folder;
  Descriptors held;
  const MixedBatch batch = MakeMixedBatch(folder, row.size, held);
  // Filled with a value that no flush gives, so that a result never set shows.
  std::vector<int> errors(batch.files.size(), -12345);
  const FlushWay way = FlushEach(batch.files.data(), batch.files.size(), errors.data());
  EXPECT_EQ(way, row.best);
  EXPECT_EQ(errors, batch.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FlushEachTest,
    ::testing::Values(
        WayCase{"one submission", FlushWay::kSubmittedTogether, 12},
        WayCase{"three submissions, the last one short", FlushWay::kSubmittedTogether, 150},
        WayCase{"threads, fewer files than threads", FlushWay::kThreadPool, 3},
        WayCase{"threads, many files each", FlushWay::kThreadPool, 150},
        WayCase{"one by one", FlushWay::kOneByOne, 12}),
    [](const ::testing::TestParamInfo<WayCase>& info) {
      std::string name = info.param.why;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

#ifdef PAGEWASH_HAVE_LIBURING
// The second of three submissions fails: its files are flushed one by one
// and the third part's another way, each with its own result.
TEST(FlushEach, AFailedSubmissionsFilesAndTheRestAreFlushedAnotherWay) {
  if (!IoUringAllowed()) GTEST_SKIP() << "io_uring is not available here";
  ScratchFolder folder;
  Descriptors held;
  const MixedBatch batch = MakeMixedBatch(folder, 150, held);
  std::vector<int> errors(batch.files.size(), -12345);
  submissions_before_failure = 1;
  FlushEach(batch.files.data(), batch.files.size(), errors.data());
  EXPECT_EQ(submissions_before_failure.load(), -1) << "the second submission was not made";
  submissions_before_failure = -1;
  EXPECT_EQ(errors, batch.expected);
}
#endif

// A ring per thread: many threads flushing at the same moment each get
// their own files' results, never another thread's.
TEST(FlushEach, ThreadsFlushingAtOnceGetTheirOwnResults) {
  ScratchFolder folder;
  Descriptors held;
  constexpr int kThreads = 8;
  std::vector<MixedBatch> batches;
  for (int t = 0; t < kThreads; ++t) {
    ScratchFolder* place = &folder;
    MixedBatch batch;
    // Each thread's pattern differs: where the failures stand, and how many.
    for (int i = 0; i < 20 + t; ++i) {
      if ((i + t) % 5 == 0) {
        batch.files.push_back(-1);
        batch.expected.push_back(EBADF);
      } else {
        batch.files.push_back(
            NewFile(*place, "t" + std::to_string(t) + "-" + std::to_string(i), held));
        batch.expected.push_back(0);
      }
    }
    batches.push_back(std::move(batch));
  }
  std::vector<std::vector<int>> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    errors[t].assign(batches[t].files.size(), -12345);
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        FlushEach(batches[t].files.data(), batches[t].files.size(), errors[t].data());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], batches[t].expected) << "thread " << t;
}

// Where io_uring is refused (a seccomp filter, as containers set, or
// kernel.io_uring_disabled), the flushes still happen, on threads, each
// with its own result. Shown in a child process that refuses it for real.
TEST(FlushEach, FallsBackToThreadsWhereIoUringIsRefused) {
  ScratchFolder folder;
  Descriptors held;
  const MixedBatch batch = MakeMixedBatch(folder, 20, held);
  const int exit_code = test_support::RunInChild([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return 10;
    }
    // A new thread: it has no ring yet, so it must try to make one.
    FlushWay way = FlushWay::kSubmittedTogether;
    std::vector<int> errors(batch.files.size(), -12345);
    std::thread([&] { way = FlushEach(batch.files.data(), batch.files.size(), errors.data()); })
        .join();
    if (way != FlushWay::kThreadPool) return 11;
    return errors == batch.expected ? 0 : 12;
  });
  ASSERT_GE(exit_code, 0) << "the child did not exit";
  EXPECT_NE(exit_code, 10) << "the child could not set its seccomp filter";
  EXPECT_NE(exit_code, 11) << "the flushes did not fall back to threads";
  EXPECT_NE(exit_code, 12) << "a file got another's result, or none";
  EXPECT_EQ(exit_code, 0);
}

bool Mounted(const std::string& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find(" " + point + " ") != std::string::npos) return true;
  }
  return false;
}

// A bindfs mount of `source` at `point`, its server traced for the calls
// it makes on the files behind the mount. The trace is complete once the
// mount is gone.
class TracedBindMount {
 public:
  TracedBindMount(const std::string& source, const std::string& point, const std::string& trace)
      : point_(point),
        tracer_(Child::Start({"strace", "-f", "-qq", "-y", "-e",
                              "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace,
                              "bindfs", "-f", source, point})) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ended meanwhile: no FUSE, no bindfs, or no strace.
    while (tracer_.started() && !Mounted(point) && std::chrono::steady_clock::now() < give_up &&
           tracer_.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TracedBindMount() { Unmount(); }

  bool mounted() const { return Serving() && Mounted(point_); }

  void Unmount() {
    if (!Serving()) return;
    test_support::RunProgram({"fusermount", "-u", point_});
    tracer_.Wait();
  }

 private:
  // Started and not seen to end.
  bool Serving() const { return tracer_.started() && !tracer_.reaped(); }

  std::string point_;
  Child tracer_;
};

// Each of the pages converted on the mount had its own new file flushed at
// the server before the rename that put it in place.
TEST(FlushEach, EveryNewFileOnFuseIsFlushedAtTheServerBeforeItsRename) {
  for (FlushWay way : {FlushWay::kSubmittedTogether, FlushWay::kThreadPool}) {
    SCOPED_TRACE(way == FlushWay::kSubmittedTogether ? "submitted together" : "on threads");
    SetBestFlushWayForTesting(way);
    ScratchFolder folder;
    const std::string source = folder.File("source");
    const std::string point = folder.File("mount");
    const std::string trace = folder.File("trace");
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(point);
    constexpr int kPages = 6;
    for (int i = 0; i < kPages; ++i) {
      std::ofstream(source + "/page" + std::to_string(i) + ".html")
          << "<p>" << i << "</p><script>x()</script>";
    }
    TracedBindMount mount(source, point, trace);
    if (!mount.mounted()) {
      SetBestFlushWayForTesting(FlushWay::kSubmittedTogether);
      GTEST_SKIP() << "bindfs could not mount (no FUSE, bindfs or strace here)";
    }
    {
      ConversionBatch batch;
      for (int i = 0; i < kPages; ++i) {
        batch.Convert(point + "/page" + std::to_string(i) + ".html", ConversionOptions{true, false});
      }
      batch.Finish();
      for (const ConversionOutcome& outcome : batch.outcomes()) {
        EXPECT_EQ(outcome.skipped, SkipReason::kNone);
      }
    }
    mount.Unmount();
    SetBestFlushWayForTesting(FlushWay::kSubmittedTogether);

    // The server's calls, in order: which names it flushed, and the renames.
    std::ifstream lines(trace);
    std::string line;
    std::map<std::string, bool> flushed;  // name in the source folder -> flushed so far
    int placed = 0;
    while (std::getline(lines, line)) {
      // "<pid> <call>(...": strace pads the process id with spaces.
      const std::size_t call = line.find_first_not_of(' ', line.find(' '));
      if (call == std::string::npos) continue;
      if (line.compare(call, 6, "fsync(") == 0 || line.compare(call, 10, "fdatasync(") == 0) {
        const std::size_t open = line.find('<'), close = line.find('>', open);
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.find("= 0", close) == std::string::npos) continue;
        const std::string path = line.substr(open + 1, close - open - 1);
        flushed[path.substr(path.find_last_of('/') + 1)] = true;
      } else if (line.compare(call, 6, "rename") == 0) {
        // rename("~pagewash-....tmp", "page3.html") or renameat(..., "a", ..., "b", ...)
        std::vector<std::string> quoted;
        for (std::size_t at = line.find('"'); at != std::string::npos;) {
          const std::size_t end = line.find('"', at + 1);
          quoted.push_back(line.substr(at + 1, end - at - 1));
          at = line.find('"', end + 1);
        }
        if (quoted.size() < 2) continue;
        const std::string from = quoted[0].substr(quoted[0].find_last_of('/') + 1);
        const std::string to = quoted[1].substr(quoted[1].find_last_of('/') + 1);
        if (to.rfind("page", 0) != 0) continue;
        EXPECT_TRUE(flushed[from]) << to << " was put in place from " << from
                                   << " before the server flushed it";
        ++placed;
      }
    }
    EXPECT_EQ(placed, kPages) << "renames of the pages seen at the server";
  }
}

// A flush that fails (EIO from a preloaded shim, for pages whose new
// content begins with "FAIL") keeps that page's old bytes and leaves no new
// file behind, while the rest of the drop is put in place.
TEST(FlushReplacements, AFailedFlushKeepsThatPageOldAndPlacesTheRest) {
  const std::string child = test_support::BesideTheTest("drop_child");
  const std::string shim = test_support::BesideTheTest("libfail_flush_shim.so");
  ASSERT_TRUE(std::filesystem::exists(child)) << child;
  ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
  const struct {
    const char* why;
    std::vector<std::string> options;
    int pages;
    std::vector<int> failing;
  } rows[] = {
      {"a drop flushed on threads", {"--flush-on-threads"}, 6, {1, 4}},
      {"named from the start", {"--flush-on-threads", "--named"}, 6, {0, 5}},
      {"a page alone, flushed on its own", {}, 1, {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    // Under AddressSanitizer the shim comes before its runtime, which it
    // then must be told to accept.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> arguments{
        "env", "LD_PRELOAD=" + shim,
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
            ":verify_asan_link_order=0",
        child};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    auto old_page = [&](int i) {
      const bool fails = std::find(row.failing.begin(), row.failing.end(), i) != row.failing.end();
      return std::string(fails ? "FAIL" : "page") + std::to_string(i) + "<script>x()</script>";
    };
    for (int i = 0; i < row.pages; ++i) {
      arguments.push_back(folder.Write("p" + std::to_string(i) + ".html", old_page(i)));
    }
    const pid_t run = test_support::StartProgram(arguments);
    ASSERT_GT(run, 0);
    ASSERT_EQ(test_support::WaitForExit(run), 0);
    for (int i = 0; i < row.pages; ++i) {
      const std::string old_bytes = old_page(i);
      const std::string new_bytes = old_bytes.substr(0, old_bytes.find('<'));
      const bool fails = old_bytes.rfind("FAIL", 0) == 0;
      EXPECT_EQ(folder.Read("p" + std::to_string(i) + ".html"), fails ? old_bytes : new_bytes)
          << "page " << i;
    }
    int names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      ++names;
      EXPECT_EQ(entry.path().filename().string().rfind("~", 0), std::string::npos)
          << "left behind: " << entry.path().filename();
    }
    EXPECT_EQ(names, row.pages);
  }
}

// The flush of a folder after its files were renamed into place fails (EIO
// from the preloaded shim, for a folder that holds FAIL-FOLDER-FLUSH): each
// file placed there has its new content, but is reported not durable, and
// pagewash-cli says so and exits with 1; a folder whose flush succeeds
// reports its files converted.
TEST(FlushReplacements, AFailedFolderFlushReachesTheFilesPlacedThere) {
  const std::string shim = test_support::BesideTheTest("libfail_flush_shim.so");
  const std::string child = test_support::BesideTheTest("convert_child");
  const std::string cli = test_support::BesideTheTest("../../app/cli/pagewash-cli");
  for (const std::string& program : {shim, child, cli}) {
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
  }
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> preloaded{
      "env", "LD_PRELOAD=" + shim,
      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
          ":verify_asan_link_order=0"};
  const std::string page = "page<script>x()</script>";

  // One conversion: its outcome is the child's exit code.
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "rewritten" : "~ file");
    ScratchFolder folder;
    folder.Write("FAIL-FOLDER-FLUSH", "");
    const std::string path = folder.Write("p.html", page);
    std::vector<std::string> arguments = preloaded;
    arguments.push_back(child);
    if (!overwrite) arguments.push_back("--copy");
    arguments.push_back(path);
    const pid_t run = test_support::StartProgram(arguments);
    ASSERT_GT(run, 0);
    EXPECT_EQ(test_support::WaitForExit(run), static_cast<int>(SkipReason::kNotDurable));
    EXPECT_EQ(folder.Read(overwrite ? "p.html" : "~p.html"), "page");
  }

  // pagewash-cli over a page in a failing folder, and in a sound one (one
  // folder a run, so that its flush is a call of fsync, which the shim sees).
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "pagewash-cli, failing folder" : "pagewash-cli, sound folder");
    ScratchFolder folder, said;
    if (fails) folder.Write("FAIL-FOLDER-FLUSH", "");
    const std::string path = folder.Write("a.html", page);
    std::string command;
    for (const std::string& word : preloaded) command += "'" + word + "' ";
    command += "'" + cli + "' -w '" + path + "' 2> '" + said.File("errors") + "'";
    const pid_t run = test_support::StartProgram({"/bin/sh", "-c", command});
    ASSERT_GT(run, 0);
    EXPECT_EQ(test_support::WaitForExit(run), fails ? 1 : 0);
    EXPECT_EQ(folder.Read("a.html"), "page");
    const std::string errors = said.Read("errors");
    const std::string line = "pagewash-cli: " + path +
                             ": converted, but not durable: a flush to disk failed\n";
    EXPECT_EQ(errors, fails ? line : "") << errors;
  }
}

}  // namespace
}  // namespace pagewash::file_io
