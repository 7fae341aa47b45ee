// The largest input is the largest signed 32-bit count of bytes: a sparse
// file of exactly 2^31 - 1 bytes is read whole and stripped (in a dry run,
// which writes nothing), one byte more is too large and left untouched.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/convert.h"
#include "tests/support/scratch_folder.h"

namespace pagewash {
namespace {

using test_support::ScratchFolder;

constexpr std::int64_t kLargest = 2147483647;  // 2^31 - 1
const std::string kTail = "<script>x</script>end";

// A file of `size` bytes: zeros (a hole, no disk blocks) and then kTail.
std::string SparseFile(const ScratchFolder& folder, const std::string& name, std::int64_t size) {
  const std::string path = folder.File(name);
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - static_cast<std::int64_t>(kTail.size())));
    out << kTail;
  }
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
  return path;
}

TEST(InputSizeLimit, TheLargestCountIsReadWholeAndOneMoreIsTooLarge) {
  ScratchFolder folder;
  {
    const std::string path = SparseFile(folder, "largest", kLargest);
    const ConversionOutcome outcome = ConvertFileWithOutcome(path, {false, true});
    EXPECT_EQ(SkipReasonText(outcome.skipped), std::string(""));
    // The block at the very end was read and found.
    EXPECT_EQ(outcome.blocks_removed, 1);
    EXPECT_EQ(outcome.bytes_removed, 18);
    std::filesystem::remove(path);
  }
  const std::string path = SparseFile(folder, "too-large", kLargest + 1);
  for (const ConversionOptions& options :
       {ConversionOptions{false, true}, ConversionOptions{true, false}}) {
    EXPECT_EQ(ConvertFileWithOutcome(path, options).skipped, SkipReason::kTooLarge);
  }
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kLargest + 1));
  EXPECT_FALSE(folder.Exists("~too-large"));
}

}  // namespace
}  // namespace pagewash
