// libFuzzer target: every search kernel must give exactly what the plain
// model gives, on a heap block of exactly the input's size; so must the
// removal of chosen blocks, with a choice the input's first byte makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/strip/block_selection.h"
#include "core/strip/kept_ranges.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/strip.h"
#include "core/strip/strip_kernels.h"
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

// The kept ranges of the same content, read in place, joined; and the same
// scan stopped each time its list holds more than a few ranges (how many
// the input's last byte says), with the ranges it calls writable taken off
// the list and joined at once, as a mapped conversion writes them out.
void CheckKeptRanges(const std::string& input, const std::string& expected,
                     std::int64_t expected_blocks, const pagewash::detail::RangeKernel& kernel) {
  std::unique_ptr<char[]> block(new char[input.size() + (input.empty() ? 1 : 0)]);
  std::memcpy(block.get(), input.data(), input.size());
  pagewash::KeptRanges kept;
  if (!pagewash::detail::FindKeptRangesWith(kernel, block.get(), input.size(), input.size() + 1,
                                            kept)) {
    std::abort();
  }
  std::string joined;
  for (const pagewash::KeptRange& range : kept.ranges) joined.append(block.get() + range.offset, range.size);
  if (joined != expected || kept.total != joined.size() || kept.blocks_removed != expected_blocks) {
    std::abort();
  }

  const std::size_t most_ranges =
      input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 4;
  pagewash::KeptRanges written_out;
  std::string streamed;
  std::size_t limit = most_ranges;
  for (;;) {
    kernel.find(block.get(), input.size(), limit, written_out);
    if (written_out.scan.done) break;
    const std::size_t writable = pagewash::WritableRanges(block.get(), written_out);
    for (std::size_t r = 0; r < writable; ++r) {
      streamed.append(block.get() + written_out.ranges[r].offset, written_out.ranges[r].size);
    }
    pagewash::DropWrittenRanges(written_out, writable);
    limit = writable == 0 ? 2 * written_out.ranges.size() : most_ranges;
  }
  for (const pagewash::KeptRange& range : written_out.ranges) {
    streamed.append(block.get() + range.offset, range.size);
  }
  if (streamed != expected || written_out.total != streamed.size() ||
      written_out.blocks_removed != expected_blocks) {
    std::abort();
  }
}

// The first byte's bits pick texts to remove blocks by (bits 0 to 2) and
// to keep them by (bits 3 to 5), among texts the dictionary also offers.
pagewash::BlockSelection SelectionFor(const std::string& input) {
  static const std::string kTexts[] = {"evil", "<scr", "ipt>x", "</script>", std::string(1, '\0'),
                                       "x"};
  pagewash::BlockSelection selection;
  const unsigned bits = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  for (int k = 0; k < 3; ++k) {
    if (bits & (1u << k)) selection.only_containing.push_back(kTexts[k * 2 % 6]);
    if (bits & (8u << k)) selection.keep_containing.push_back(kTexts[(k * 2 + 1) % 6]);
  }
  return selection;
}

std::string SelectedInExactBlock(const std::string& input,
                                 const pagewash::BlockSelection& selection,
                                 std::int64_t* removed,
                                 std::vector<pagewash::BlockSpan>* spans) {
  std::unique_ptr<char[]> block(new char[input.size() + (input.empty() ? 1 : 0)]);
  std::memcpy(block.get(), input.data(), input.size());
  pagewash::ContentBuffer buffer{block.get(), static_cast<std::int32_t>(input.size())};
  std::int64_t kept = 0;
  pagewash::StripSelectedBlocks(buffer, selection, removed, &kept, spans);
  return std::string(block.get(), static_cast<std::size_t>(buffer.length));
}

// The choice of blocks against its model: the same result, in place and
// as kept ranges; the removed blocks' extents cut from the input give it;
// a second run with the same choice changes nothing.
void CheckSelection(const std::string& input) {
  const pagewash::BlockSelection selection = SelectionFor(input);
  const std::string expected = pagewash::testing::SelectModel(input, selection.only_containing,
                                                               selection.keep_containing);
  std::int64_t removed = 0;
  std::vector<pagewash::BlockSpan> spans;
  if (SelectedInExactBlock(input, selection, &removed, &spans) != expected) std::abort();
  std::vector<bool> cut(input.size(), false);
  for (const pagewash::BlockSpan& span : spans) {
    if (span.kept) continue;
    if (std::size_t{span.offset} + span.extent > input.size()) std::abort();
    for (std::size_t i = span.offset; i < std::size_t{span.offset} + span.extent; ++i) cut[i] = true;
  }
  std::string rest;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!cut[i]) rest += input[i];
  }
  if (rest != expected) std::abort();
  pagewash::KeptRanges kept;
  pagewash::FindSelectedRanges(input.data(), input.size(), selection, kept, nullptr);
  std::string joined;
  for (const pagewash::KeptRange& range : kept.ranges) joined.append(input.data() + range.offset, range.size);
  if (joined != expected) std::abort();
  std::int64_t removed_again = -1;
  if (SelectedInExactBlock(expected, selection, &removed_again, nullptr) != expected ||
      removed_again != 0) {
    std::abort();
  }
}

// The same choice behind a block wider than 256 KiB, for inputs whose first
// byte is odd: once it is cut, the kept bytes go out through a stage in
// whole cache lines; the padding in front sets where they stand against a
// line. The wide block is judged as any other, and neither it nor the
// padding can join a tag with what follows.
void CheckSelectionAfterWideCut(const std::string& input) {
  if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0) return;
  static const std::string wide_block =
      "<script>evil" + std::string(std::size_t{300} << 10, 'w') + "</script>";
  const pagewash::BlockSelection selection = SelectionFor(input);
  const bool wide_goes = pagewash::RemovesBlock(selection, pagewash::BlockBytes{{}, wide_block});
  const std::string front((static_cast<unsigned char>(input[0]) >> 1) % 64, '.');
  const std::string expected =
      front + (wide_goes ? std::string() : wide_block) +
      pagewash::testing::SelectModel(input, selection.only_containing, selection.keep_containing);
  std::int64_t removed = 0;
  if (SelectedInExactBlock(front + wide_block + input, selection, &removed, nullptr) != expected) {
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
  CheckKeptRanges(input, expected, blocks, pagewash::detail::ScalarRangeKernel());
  if (const auto* sse2 = pagewash::detail::Sse2RangeKernel()) {
    CheckKeptRanges(input, expected, blocks, *sse2);
  }
  if (const auto* avx2 = pagewash::detail::Avx2RangeKernel()) {
    CheckKeptRanges(input, expected, blocks, *avx2);
  }
  CheckSelection(input);
  CheckSelectionAfterWideCut(input);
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
