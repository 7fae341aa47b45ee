// A conversion that is killed at any moment leaves the file it overwrites
// with either all of its old bytes or all of the new ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/core/convert_test_files.h"
#include "tests/support/test_seed.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#endif

namespace pagewash {
namespace {

using testing::ChildProgram;
using testing::NamesIn;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// One run of the helper program on `file`; killed or waited for.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::string& file) {
#ifdef _WIN32
    std::string command = "\"" + program.string() + "\" \"" + file + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
#else
    pid_ = test_support::StartProgram({program.string(), file});
    started_ = pid_ != -1;
#endif
  }
  ~Child() {
    Kill();
#ifdef _WIN32
    if (started_) {
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
#endif
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
#ifdef _WIN32
  // True once the child has ended, by itself or killed; it is not reaped.
  bool Ended() const {
    return !started_ || reaped_ || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
  }
#else
  pid_t pid() const { return pid_; }
#endif

  // Ends the child at once and waits until it is gone.
  void Kill() {
    if (!started_ || reaped_) return;
#ifdef _WIN32
    TerminateProcess(process_.hProcess, 9);
#else
    kill(pid_, SIGKILL);
#endif
    Wait();
  }

  // The exit code, or -1 when the child did not end by itself.
  int Wait() {
    if (!started_) return -1;
#ifdef _WIN32
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    reaped_ = true;
    return static_cast<int>(code);
#else
    if (!reaped_) {
      exit_code_ = test_support::WaitForExit(pid_);
      reaped_ = true;
    }
    return exit_code_;
#endif
  }

 private:
  bool started_ = false;
  bool reaped_ = false;
#ifdef _WIN32
  PROCESS_INFORMATION process_{};
#else
  pid_t pid_ = -1;
  int exit_code_ = -1;
#endif
};

// 200 MiB of text with a script block in every MiB.
std::string LargePage() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::string page(200 * kMiB, 'p');
  for (std::size_t at = 1000; at + 64 < page.size(); at += kMiB) {
    page.replace(at, 27, "<script>var x = 1;</script>");
  }
  return page;
}

// The names that may stay beside the file after a kill; how many there
// were. On Linux the new file has no name until just before its rename: a
// kill in that instant, or in the one between the exchange of the two names
// of a rewrite and the removal of the old file, leaves the short name of
// its maker, holding whole content (new, or old after the exchange), which
// the next conversion in the folder removes. On Windows the new file is marked for deletion while it is
// written, and a kill in the instant before the mark or after it came off
// for the rename leaves it under its short "~pw" name, empty or whole. A
// killed child's handles are closed before its process handle is signalled,
// so what stays now stays. Elsewhere the temporary file of an interrupted
// run may stay, under its named form.
int RemoveLeftovers(const ScratchFolder& folder, const std::string& new_bytes,
                    [[maybe_unused]] const std::string& old_bytes) {
  int left = 0;
  for (const std::string& name : NamesIn(folder.path())) {
    if (name == "page.html") continue;
    ++left;
#if defined(__linux__)
    EXPECT_EQ(name.rfind("~pagewash-", 0), 0u) << "left behind: " << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << "left behind: " << name;
    const std::string content = ReadBytes((folder.path() / name).string());
    EXPECT_TRUE(content == new_bytes || content == old_bytes)
        << name << " holds " << content.size() << " bytes, neither old nor new";
#elif defined(_WIN32)
    EXPECT_EQ(name.rfind("~pw", 0), 0u) << name;
    EXPECT_LE(name.size(), 12u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 3),
              std::string::npos) << name;
    const std::string content = ReadBytes((folder.path() / name).string());
    EXPECT_TRUE(content.empty() || content == new_bytes)
        << name << " holds " << content.size() << " bytes";
#else
    EXPECT_EQ(name.rfind("~pagewash-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
#endif
    std::filesystem::remove(folder.path() / name);
  }
  return left;
}

#ifdef _WIN32
// Waits until the child has made its new file beside `file` or has ended:
// a child that is still starting (a loaded machine makes that take seconds)
// has nothing to be killed in. False when neither came within the limit.
bool WaitUntilUnderWay(const Child& child, const ScratchFolder& folder) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    if (NamesIn(folder.path()).size() > 1 || child.Ended()) return true;
    std::this_thread::yield();
  }
  return false;
}
#endif

TEST(ConvertKillTest, AKilledConversionLeavesOldOrNewBytes) {
  const std::filesystem::path program = ChildProgram();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  ScratchFolder folder;
  const std::string file = folder.File("page.html");
  const std::string old_bytes = LargePage();

  // One run to its end gives the new bytes and how long a run takes: on
  // Windows, from the moment its new file is there.
  WriteBytes(file, old_bytes);
  auto start = std::chrono::steady_clock::now();
  {
    Child child(program, file);
    ASSERT_TRUE(child.started());
#ifdef _WIN32
    ASSERT_TRUE(WaitUntilUnderWay(child, folder));
    start = std::chrono::steady_clock::now();
#endif
    ASSERT_EQ(child.Wait(), 0);
  }
  const auto run_time = std::chrono::steady_clock::now() - start;
  const std::string new_bytes = ReadBytes(file);
  ASSERT_EQ(new_bytes.size(), old_bytes.size() - 200 * 27);
  ASSERT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));

  const std::uint32_t seed = test_support::TestSeed();
  SCOPED_TRACE(test_support::SeedTrace(seed));
  std::mt19937 random(seed);
  const auto longest_ms = std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count() * 6 / 5);
  std::uniform_int_distribution<long long> delay_ms(0, longest_ms);
  int old_seen = 0, new_seen = 0, left = 0;
  for (int round = 0; round < 8; ++round) {
    const long long delay = delay_ms(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    WriteBytes(file, old_bytes);
    {
      Child child(program, file);
      ASSERT_TRUE(child.started());
#ifdef _WIN32
      ASSERT_TRUE(WaitUntilUnderWay(child, folder)) << "the child never got under way";
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      child.Kill();
    }
    const std::string now = ReadBytes(file);
    const bool is_old = now == old_bytes, is_new = now == new_bytes;
    EXPECT_TRUE(is_old || is_new) << "the file holds " << now.size() << " other bytes";
    old_seen += is_old;
    new_seen += is_new;
    left += RemoveLeftovers(folder, new_bytes, old_bytes);
  }
  std::cout << "[          ] kills left the old bytes " << old_seen << " times, the new "
            << new_seen << " times, a new file beside it " << left << " times (a run takes "
            << std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()
            << " ms)\n";
}


#ifdef __linux__
// How far the child has written its unnamed new file in `folder` (shown as
// "#<inode> (deleted)" there), or -1 while it has none.
long long UnnamedFileWritten(pid_t child, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return -1;
  long long written = -1;
  while (const dirent* entry = readdir(listing)) {
    char target[4096];
    const std::string link = fds + "/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string name(target, static_cast<std::size_t>(length));
    if (name.rfind(folder + "/#", 0) != 0 || name.find(" (deleted)") == std::string::npos) {
      continue;
    }
    // The size, not the descriptor's position: one write request puts the
    // whole content, and the size grows while it runs.
    struct stat opened;
    if (stat(link.c_str(), &opened) != 0) continue;
    const long long position = opened.st_size;
    written = position;
  }
  closedir(listing);
  return written;
}

// Kills that land while the new content is being written, seen through
// /proc: each must leave the old bytes and no file behind.
TEST(ConvertKillTest, KillsWhileWritingLeaveTheOldBytesAndNoFile) {
  const std::filesystem::path program = ChildProgram();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  ScratchFolder folder;
  const std::string file = folder.File("page.html");
  std::string old_bytes = LargePage();
  old_bytes.resize(old_bytes.size() / 4);  // 50 MiB: many rounds in a few seconds
  const long long new_size = static_cast<long long>(old_bytes.size()) - 50 * 27;
  // One run to its end gives the new bytes, which a kill that comes late
  // may leave under its maker's short name.
  WriteBytes(file, old_bytes);
  {
    Child child(program, file);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.Wait(), 0);
  }
  const std::string new_bytes = ReadBytes(file);
  ASSERT_EQ(static_cast<long long>(new_bytes.size()), new_size);

  const std::uint32_t seed = test_support::TestSeed();
  SCOPED_TRACE(test_support::SeedTrace(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> kill_at(1, new_size - 1);
  constexpr int kWanted = 20;
  int mid_write = 0, rounds = 0;
  for (; mid_write < kWanted && rounds < 60; ++rounds) {
    WriteBytes(file, old_bytes);
    const long long at = kill_at(random);
    long long seen = -1;
    {
      Child child(program, file);
      ASSERT_TRUE(child.started());
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Watches the write until it passes the chosen byte, then kills.
      while (std::chrono::steady_clock::now() < give_up) {
        seen = UnnamedFileWritten(static_cast<pid_t>(child.pid()), folder.path().string());
        if (seen >= at && seen < new_size) break;
        if (seen >= new_size) break;  // written already: the kill comes late
        if (seen < 0 && kill(static_cast<pid_t>(child.pid()), 0) != 0) break;
      }
      child.Kill();
    }
    const std::string now = ReadBytes(file);
    const bool is_old = now == old_bytes;
    EXPECT_TRUE(is_old || static_cast<long long>(now.size()) == new_size)
        << "the file holds " << now.size() << " other bytes";
    if (seen > 0 && seen < new_size) {
      EXPECT_TRUE(is_old) << "killed at byte " << seen << " of the new content";
      ++mid_write;
    }
    RemoveLeftovers(folder, new_bytes, old_bytes);
  }
  std::cout << "[          ] " << mid_write << " of " << rounds
            << " kills landed while the new content was written\n";
  EXPECT_GE(mid_write, kWanted);
}
#endif

}  // namespace
}  // namespace pagewash
