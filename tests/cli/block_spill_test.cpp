/*
 * Checks the temporary store for block bytes against real files on a POSIX system: what is
 * appended comes back in order, the folder looks empty both while the store is open and after it
 * closes, and failures give a reason. TMPDIR steers where the store is opened, and device files
 * play the full disk and the unreadable file.
 */
#include "app/cli/filter/block_spill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

std::string ReadAll(const BlockSpill& spill) {
  std::string all, reason;
  char buffer[7];  // small, so that reads continue from an offset
  for (std::int64_t at = 0; at < spill.size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof buffer, spill.size - at));
    const long got = ReadFromSpill(spill, at, buffer, want, reason);
    EXPECT_GT(got, 0) << reason;
    // EXPECT_GT does not leave the function, so without this a failed read would be repeated at
    // the same offset for ever.
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return all;
}

// Sets TMPDIR for one test and puts the old value back.
struct TemporaryFolder {
  explicit TemporaryFolder(const char* folder) {
    // The value is copied at once, since setenv may invalidate what getenv returned; `had` tells
    // an unset variable from an empty one.
    if (const char* old = getenv("TMPDIR")) saved = old, had = true;
    setenv("TMPDIR", folder, 1);
  }
  ~TemporaryFolder() { had ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
  std::string saved;
  bool had = false;
};

TEST(BlockSpill, HoldsBytesInOrderAndLeavesNoName) {
  const test_support::ScratchFolder scratch;
  const std::string folder = scratch.path().string();
  {
    TemporaryFolder chosen(folder.c_str());
    BlockSpill spill;
    std::string reason;
    ASSERT_TRUE(OpenBlockSpill(spill, reason)) << reason;
    // No name stays behind for a process that dies.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // The second length is given because the text starts with a zero byte, which would otherwise
    // end it.
    const std::string first(100000, 'a'), second = std::string("\0b\xff", 3);
    ASSERT_TRUE(AppendToSpill(spill, first, reason)) << reason;
    ASSERT_TRUE(AppendToSpill(spill, second, reason)) << reason;
    EXPECT_EQ(spill.size, 100003);
    EXPECT_EQ(ReadAll(spill), first + second);
    // Held bytes dropped and new ones written over the stale ones.
    spill.size = 0;
    // With the size back at 0 the three bytes land at the start, and ReadAll stops at the new
    // size, before the old bytes that follow.
    ASSERT_TRUE(AppendToSpill(spill, "xyz", reason)) << reason;
    EXPECT_EQ(ReadAll(spill), "xyz");
  }
  // Nothing stays behind once the spill is closed either.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(BlockSpill, EachFailureSaysWhy) {
  std::string reason;
  {
    TemporaryFolder chosen("/nonexistent-pagewash-folder");
    BlockSpill spill;
    EXPECT_FALSE(OpenBlockSpill(spill, reason));
    EXPECT_EQ(reason, "/nonexistent-pagewash-folder: No such file or directory");
    EXPECT_FALSE(spill.file.IsOpen());
  }
  {
    BlockSpill full;
    full.file = file_io::File(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.file.IsOpen());
    EXPECT_FALSE(AppendToSpill(full, "bytes", reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_EQ(full.size, 0);
  }
  {
    BlockSpill unreadable;
    unreadable.file = file_io::File(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Set by hand so that the ten bytes asked for lie within the spill; the read then fails
    // because the descriptor is write-only.
    unreadable.size = 10;
    char buffer[10];
    EXPECT_EQ(ReadFromSpill(unreadable, 0, buffer, sizeof buffer, reason), -1);
    EXPECT_EQ(reason, "Bad file descriptor");
  }
}

}  // namespace
}  // namespace pagewash::cli
