// libFuzzer target: every search kernel must give exactly what the plain
// model gives, on a heap block of exactly the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/kept_ranges.h"
#include "core/strip.h"
#include "core/tag_search.h"
#include "tests/core/strip_model.h"

namespace {

void CheckKernel(const std::string& input, const std::string& expected,
                 std::int64_t expected_blocks, const pagewash::detail::StripKernel& kernel) {
  std::unique_ptr<char[]> block(new char[input.size() + (input.empty() ? 1 : 0)]);
  std::memcpy(block.get(), input.data(), input.size());
  pagewash::ContentBuffer buffer{block.get(), static_cast<std::int32_t>(input.size())};
  std::int64_t blocks = -1;
  const std::int32_t result = pagewash::detail::StripScriptBlocksWith(buffer, kernel, &blocks);
  if (result != buffer.length || result < 0 || blocks != expected_blocks ||
      std::string(block.get(), static_cast<std::size_t>(result)) != expected) {
    std::abort();  // a difference from the model is a finding
  }
}

// The same input behind a block wider than the kernels' streaming threshold
// (256 KiB), and behind a few bytes that set where the kept part stands
// against a cache line: the wide block goes first, then the input is cut as
// on its own, so that the kernels' handling past a wide cut meets the
// inputs too. Only for inputs whose first byte is odd, chosen by the input
// so that runs repeat: each such check copies and scans the wide block.
void CheckKernelAfterWideCut(const std::string& input, const std::string& expected,
                             std::int64_t expected_blocks,
                             const pagewash::detail::StripKernel& kernel) {
  if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0) return;
  static const std::string wide_block =
      "<script>" + std::string(std::size_t{300} << 10, 'w') + "</script>";
  const std::string front((static_cast<unsigned char>(input[0]) >> 1) % 64, '.');
  CheckKernel(front + wide_block + input, front + expected, expected_blocks + 1, kernel);
}

// The kept ranges of the same content, read in place, joined.
void CheckKeptRanges(const std::string& input, const std::string& expected,
                     std::int64_t expected_blocks) {
  std::unique_ptr<char[]> block(new char[input.size() + (input.empty() ? 1 : 0)]);
  std::memcpy(block.get(), input.data(), input.size());
  pagewash::KeptRanges kept;
  if (!pagewash::FindKeptRanges(block.get(), input.size(), input.size() + 1, kept)) std::abort();
  std::string joined;
  for (const pagewash::KeptRange& range : kept.ranges) joined.append(block.get() + range.offset, range.size);
  if (joined != expected || kept.total != joined.size() || kept.blocks_removed != expected_blocks) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return -1;  // the model is quadratic; keep runs fast
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::int64_t blocks = 0;
  const std::string expected = pagewash::testing::StripModel(input, &blocks);
  CheckKernel(input, expected, blocks, pagewash::detail::ScalarKernel());
  CheckKeptRanges(input, expected, blocks);
  if (const auto* sse2 = pagewash::detail::Sse2Kernel()) {
    CheckKernel(input, expected, blocks, *sse2);
    CheckKernelAfterWideCut(input, expected, blocks, *sse2);
  }
  if (const auto* avx2 = pagewash::detail::Avx2Kernel()) {
    CheckKernel(input, expected, blocks, *avx2);
    CheckKernelAfterWideCut(input, expected, blocks, *avx2);
  }
  return 0;
}
