#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/strip/content_block.h"
#include "core/strip/kept_ranges.h"
#include "core/strip/strip.h"
#include "core/strip/strip_kernels.h"
#include "tests/core/strip_model.h"

namespace pagewash {
namespace {

using detail::StripKernel;
using testing::StripModel;

std::vector<const StripKernel*> AllKernels() {
  std::vector<const StripKernel*> kernels{&detail::ScalarKernel()};
  if (const StripKernel* sse2 = detail::Sse2Kernel()) kernels.push_back(sse2);
  if (const StripKernel* avx2 = detail::Avx2Kernel()) kernels.push_back(avx2);
  return kernels;
}

// Runs one kernel on a heap block of exactly the content's size, so that a
// read at or past the end is a sanitizer error, not a silent pass.
std::string StripInExactBlock(const std::string& content, const StripKernel& kernel,
                              std::int64_t* blocks_removed = nullptr) {
  std::unique_ptr<char[]> block(new char[content.size() == 0 ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  ContentBuffer buffer{block.get(), static_cast<std::int32_t>(content.size())};
  const std::int32_t result = detail::StripScriptBlocksWith(buffer, kernel, blocks_removed);
  EXPECT_EQ(result, buffer.length);
  return std::string(block.get(), static_cast<std::size_t>(buffer.length));
}

std::vector<const detail::RangeKernel*> AllRangeKernels() {
  std::vector<const detail::RangeKernel*> kernels{&detail::ScalarRangeKernel()};
  if (const detail::RangeKernel* sse2 = detail::Sse2RangeKernel()) kernels.push_back(sse2);
  if (const detail::RangeKernel* avx2 = detail::Avx2RangeKernel()) kernels.push_back(avx2);
  return kernels;
}

// The ranges that one range kernel keeps of the content, joined, from a
// heap block of exactly the content's size (read only). Also checks that
// the ranges are what their record promises: in order, apart, none empty,
// and adding up to `total`.
std::string JoinKeptRanges(const std::string& content, const detail::RangeKernel& kernel,
                           std::int64_t* blocks_removed) {
  std::unique_ptr<char[]> block(new char[content.size() == 0 ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  KeptRanges kept;
  EXPECT_TRUE(detail::FindKeptRangesWith(kernel, block.get(), content.size(), SIZE_MAX, kept)) << kernel.name;
  std::string joined;
  std::size_t end_of_last = 0;
  for (const KeptRange& range : kept.ranges) {
    EXPECT_GT(range.size, 0u);
    EXPECT_TRUE(joined.empty() || range.offset > end_of_last) << "ranges out of order or touching";
    EXPECT_LE(range.offset + range.size, content.size());
    joined.append(block.get() + range.offset, range.size);
    end_of_last = range.offset + range.size;
  }
  EXPECT_EQ(kept.total, joined.size());
  if (blocks_removed) *blocks_removed = kept.blocks_removed;
  return joined;
}

// The same scan stopped each time the list holds more than `most_ranges`,
// its writable ranges written out and taken off the list as a mapped
// conversion does, joined with what the list holds at the end.
std::string JoinWrittenOut(const std::string& content, const detail::RangeKernel& kernel,
                           std::size_t most_ranges, std::int64_t* blocks_removed) {
  std::unique_ptr<char[]> block(new char[content.size() == 0 ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  KeptRanges kept;
  std::string joined;
  std::size_t limit = most_ranges;
  for (;;) {
    kernel.find(block.get(), content.size(), limit, kept);
    if (kept.scan.done) break;
    const std::size_t writable = WritableRanges(block.get(), kept);
    for (std::size_t r = 0; r < writable; ++r) {
      joined.append(block.get() + kept.ranges[r].offset, kept.ranges[r].size);
    }
    DropWrittenRanges(kept, writable);
    // None writable: the list grows to twice its size, as in a conversion.
    limit = writable == 0 ? 2 * kept.ranges.size() : most_ranges;
  }
  for (const KeptRange& range : kept.ranges) joined.append(block.get() + range.offset, range.size);
  EXPECT_EQ(kept.total, joined.size()) << kernel.name << ", at most " << most_ranges;
  if (blocks_removed) *blocks_removed = kept.blocks_removed;
  return joined;
}

// What FindKeptRanges keeps, joined; every other range kernel must keep the
// same, also when written out as the list fills, which is checked here.
std::string StripByRanges(const std::string& content, std::int64_t* blocks_removed = nullptr) {
  std::int64_t blocks = 0;
  const std::string joined = JoinKeptRanges(content, detail::ScalarRangeKernel(), &blocks);
  for (const detail::RangeKernel* kernel : AllRangeKernels()) {
    std::int64_t kernel_blocks = 0;
    EXPECT_EQ(JoinKeptRanges(content, *kernel, &kernel_blocks), joined) << kernel->name;
    EXPECT_EQ(kernel_blocks, blocks) << kernel->name;
    for (const std::size_t most_ranges : {0, 1, 2, 5}) {
      EXPECT_EQ(JoinWrittenOut(content, *kernel, most_ranges, &kernel_blocks), joined)
          << kernel->name << ", written out at " << most_ranges + 1 << " ranges";
      EXPECT_EQ(kernel_blocks, blocks) << kernel->name << ", at most " << most_ranges;
    }
  }
  if (blocks_removed) *blocks_removed = blocks;
  return joined;
}

std::string StripPublic(std::string content) {
  ContentBuffer buffer{content.data(), static_cast<std::int32_t>(content.size())};
  const std::int32_t result = StripScriptBlocks(buffer);
  EXPECT_EQ(result, buffer.length);
  content.resize(static_cast<std::size_t>(result));
  return content;
}

std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

struct Case {
  const char* why;
  std::string input;
  std::string expected;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases{
      {"empty content", "", ""},
      {"shorter than the shortest block", "<script</scrip", "<script</scrip"},
      {"no opening tag", "<p>plain</p>", "<p>plain</p>"},
      {"whole content is a block", "<script>alert(1)</script>", ""},
      {"upper case tags", "<SCRIPT>alert(1)</SCRIPT>", ""},
      {"mixed case", "a<ScRiPt src=x></sCrIpT>b", "ab"},
      {"letters after the tag name", "<scripts>x</script>y", "y"},
      {"any byte after the tag name", "<scriptX>x</script>y", "y"},
      {"blank before > is no closing tag", "<script>a</script >b</script>c", "c"},
      {"blank after / is no closing tag", "<script>a</ script>b", "<script>a</ script>b"},
      {"closing tag ended by a line end", "<script>a</script\nb", "<script>a</script\nb"},
      {"nested: outer opening meets inner closing",
       "<script>a<script>b</script>c</script>d", "c</script>d"},
      {"unclosed opening after a block", "<script>a</script>b<script>c", "b<script>c"},
      {"closing tag before any opening", "</script>x<script>y</script>", "</script>x"},
      {"adjacent blocks", "<script>a</script><script>b</script>", ""},
      {"block at the very end", "x<script>y</script>", "x"},
      {"block at the very start", "<script>y</script>x", "x"},
      {"shortest block", "<script</script>", ""},
      {"NUL inside the opening tag", Bytes("<scr\0ipt>x</script>", 19),
       Bytes("<scr\0ipt>x</script>", 19)},
      {"NUL inside the closing tag", Bytes("<script>x</scr\0ipt>y", 20),
       Bytes("<script>x</scr\0ipt>y", 20)},
      {"NUL bytes inside a block go with it", Bytes("<script>\0\0</script>z", 20), "z"},
      {"high byte in place of a letter", "<scr\xc9pt>x</script>", "<scr\xc9pt>x</script>"},
      {"high byte that folds to a letter elsewhere", "<scr\xe9pt>x</scr\xc9pt>",
       "<scr\xe9pt>x</scr\xc9pt>"},
      {"high bytes inside a block go with it", "a<script>\xff\x80</script>\xfe", "a\xfe"},
      {"closing tag in a string of the script", "<script>var s='</script>';</script>",
       "';</script>"},
      {"tag inside a comment counts", "<!-- <script> -->a<script>b</script>c", "<!-- c"},
      {"noscript is no script", "<noscript>n</noscript>", "<noscript>n</noscript>"},
      {"cut joins an opening tag, four bytes back", "<scr<script></script>ipt>x</script>y", "y"},
      {"cut joins an opening tag, six bytes back", "<scrip<script></script>t>x</script>", ""},
      {"cut joins an opening tag, one byte back", "<<script></script>script>x</script>y", "y"},
      {"joined tag without a closing remains", "<scr<script></script>ipt>x", "<script>x"},
      {"joined tag then a later block", "<sc<script></script>ript></script>a<script>b</script>c",
       "ac"},
      {"closing tag cut short by the end", "<scriptx</script><scripty</scr", "<scripty</scr"},
      {"opening tag cut short by the end", "ab<scrip", "ab<scrip"},
      {"two opening tags then one closing", "<script<script></script></script>", "</script>"},
  };
  return cases;
}

TEST(StripScriptBlocks, TableOfCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(StripModel(c.input), c.expected) << "the model disagrees with the table";
    EXPECT_EQ(StripPublic(c.input), c.expected);
    EXPECT_EQ(StripByRanges(c.input), c.expected) << "kept ranges";
    for (const StripKernel* kernel : AllKernels()) {
      SCOPED_TRACE(kernel->name);
      EXPECT_EQ(StripInExactBlock(c.input, *kernel), c.expected);
    }
  }
}

TEST(StripScriptBlocks, TableOfCasesAtEveryAlignment) {
  // Padding in front and behind moves each tag across the vector kernels'
  // block boundaries and into their scalar tails.
  for (const Case& c : Cases()) {
    for (std::size_t front = 0; front < 70; front += 3) {
      for (std::size_t back : {0, 1, 5, 9, 31, 40}) {
        SCOPED_TRACE(std::string(c.why) + " front " + std::to_string(front) + " back " +
                     std::to_string(back));
        const std::string input = std::string(front, '.') + c.input + std::string(back, ',');
        const std::string expected = StripModel(input);
        ASSERT_EQ(StripByRanges(input), expected) << "kept ranges";
        for (const StripKernel* kernel : AllKernels()) {
          SCOPED_TRACE(kernel->name);
          ASSERT_EQ(StripInExactBlock(input, *kernel), expected);
        }
      }
    }
  }
}

TEST(StripScriptBlocks, NoLengthLeavesTheBlockAlone) {
  for (std::int32_t length : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(length);
    char block[] = "<script>x</script>";
    ContentBuffer buffer{block, length};
    EXPECT_EQ(StripScriptBlocks(buffer), length);
    EXPECT_EQ(buffer.length, length);
    EXPECT_STREQ(block, "<script>x</script>");
  }
}

TEST(StripScriptBlocks, CountsEveryBlockCutIncludingJoinedOnes) {
  struct Counted {
    const char* why;
    std::string input;
    std::int64_t blocks;
  };
  const Counted cases[] = {
      {"nothing to cut", "<p>text</p>", 0},
      {"unclosed only", "a<script>b", 0},
      {"one block", "<script>x</script>", 1},
      {"two apart", "<script>a</script>b<SCRIPT>c</SCRIPT>", 2},
      {"a joined tag is a block of its own", "<scr<script></script>ipt>x</script>y", 2},
      {"joined tag left unclosed is not cut", "<scr<script></script>ipt>x", 1},
      {"nested: one cut", "<script>a<script>b</script>c</script>", 1},
  };
  for (const Counted& c : cases) {
    SCOPED_TRACE(c.why);
    std::int64_t model_blocks = -1;
    StripModel(c.input, &model_blocks);
    EXPECT_EQ(model_blocks, c.blocks) << "the model disagrees with the table";
    std::string copy = c.input;
    ContentBuffer buffer{copy.data(), static_cast<std::int32_t>(copy.size())};
    std::int64_t blocks = -1;
    StripScriptBlocks(buffer, &blocks);
    EXPECT_EQ(blocks, c.blocks);
    for (const StripKernel* kernel : AllKernels()) {
      SCOPED_TRACE(kernel->name);
      blocks = -1;
      StripInExactBlock(c.input, *kernel, &blocks);
      EXPECT_EQ(blocks, c.blocks);
    }
  }
  std::int64_t blocks = -1;
  ContentBuffer empty{nullptr, 0};
  StripScriptBlocks(empty, &blocks);
  EXPECT_EQ(blocks, 0) << "an empty buffer still reports its count";
}

TEST(StripScriptBlocks, BytesBeyondTheLengthNeverCompleteATag) {
  // The block goes on with what would finish each tag; only `length` counts.
  const std::string block = "a<script>b</script>c<script>d</scr" "ipt>e";
  const std::size_t length = block.find("ipt>e");
  for (const StripKernel* kernel : AllKernels()) {
    SCOPED_TRACE(kernel->name);
    std::string copy = block;
    ContentBuffer buffer{copy.data(), static_cast<std::int32_t>(length)};
    detail::StripScriptBlocksWith(buffer, *kernel);
    EXPECT_EQ(copy.substr(0, static_cast<std::size_t>(buffer.length)), "ac<script>d</scr");
  }
}

TEST(StripScriptBlocks, DeepChainOfJoinedTags) {
  // Every cut joins the four bytes before it with the bytes after it into a
  // new block, so the whole chain unravels to nothing.
  auto chain = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<scr";
    s += "<script></script>";
    for (std::size_t i = 0; i < depth; ++i) s += "ipt></script>";
    return s;
  };
  const std::string small = chain(300) + "tail";
  ASSERT_EQ(StripModel(small), "tail");
  const std::string large = chain(200000) + "tail";
  for (const StripKernel* kernel : AllKernels()) {
    SCOPED_TRACE(kernel->name);
    std::int64_t blocks = 0;
    EXPECT_EQ(StripInExactBlock(small, *kernel, &blocks), "tail");
    EXPECT_EQ(blocks, 301);
    EXPECT_EQ(StripInExactBlock(large, *kernel, &blocks), "tail");
    EXPECT_EQ(blocks, 200001);
  }
  std::int64_t blocks = 0;
  EXPECT_EQ(StripByRanges(large, &blocks), "tail") << "kept ranges";
  EXPECT_EQ(blocks, 200001);
}

TEST(FindKeptRanges, ChainsOfJoinedTagsReachBackOverRangesAlreadyWrittenOut) {
  // Starts of opening tags ("<", "<s" ... "<scrip", any case), each kept as
  // a range of its own between two cuts, then the rest of each in reverse
  // order: every cut at the end joins the last start left with the next
  // rest, so the chain takes back range after range, which a scan written
  // out as its list fills must still hold. Some rounds break the chain.
  std::mt19937 random(28);
  const std::string tag = "<script";
  for (int round = 0; round < 400; ++round) {
    const std::size_t depth = std::uniform_int_distribution<std::size_t>(1, 60)(random);
    std::vector<std::size_t> starts;
    std::string input = "front";
    for (std::size_t i = 0; i < depth; ++i) {
      const std::size_t in_kept = std::uniform_int_distribution<std::size_t>(1, 6)(random);
      std::string start = tag.substr(0, in_kept);
      if (random() % 3 == 0) {
        for (char& c : start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      input += start + (random() % 4 == 0 ? "<script>..</script>" : "<script></script>");
      starts.push_back(in_kept);
    }
    if (random() % 5 == 0) input += "x";
    for (std::size_t i = depth; i-- > 0;) input += tag.substr(starts[i]) + "></script>";
    input += "tail";
    SCOPED_TRACE(input);
    ASSERT_EQ(StripByRanges(input), StripModel(input));
  }
}

TEST(StripScriptBlocks, ManySmallBlocksBetweenText) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const std::string text = "<p>" + std::to_string(i) + "</p>";
    input += text + (i % 2 ? "<SCRIPT>x()</SCRIPT>" : "<script src=a.js></script>");
    expected += text;
  }
  EXPECT_EQ(StripPublic(input), expected);
}

TEST(ContentBlock, ZeroFilledWritableAndReplaceable) {
  // Small blocks and large ones (the page-mapped kind) alike.
  ContentBlock block;
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, (std::size_t{4} << 20) - 1,
                           std::size_t{4} << 20, (std::size_t{9} << 20) + 3}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(block.Allocate(size));
    ASSERT_NE(block.get(), nullptr);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < size; ++i) nonzero += block.get()[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(block.get(), 'x', size);  // a sanitizer sees a short block here
    ContentBuffer buffer{block.get(), static_cast<std::int32_t>(size)};
    EXPECT_EQ(StripScriptBlocks(buffer), static_cast<std::int32_t>(size));
  }
  ASSERT_TRUE(block.Allocate(0));
  EXPECT_EQ(block.get(), nullptr);
}

// Inputs made of tag pieces, cases, NUL and high bytes, so that tags are
// whole, cut short, joined by cuts, nested and misspelt in every mix.
std::string RandomFragments(std::mt19937& random, std::size_t count) {
  static const char* const kPieces[] = {
      "<script", "</script>", "<SCRIPT", "</SCRIPT>", "<ScRiPt", "</sCrIpT>", "<scr", "ipt>",
      "<scrip", "t>", "</scr", "</", "<", "/", ">", "s", "S", "c", "r", "i", "p", "t", "T",
      "x", " ", "\n", "\x80", "\xff", "\xd3", "\xf3", "<!-- ", " -->", "</script >", "<sc",
      "ript", "</ script>", "abcdefghij", "<noscript>",
      // long enough to be moved by whole vector blocks after a cut
      "<p>a paragraph of ordinary text that runs past two vector widths</p>"};
  return testing::JoinedPieces(random, count, kPieces, std::size(kPieces));
}

TEST(StripScriptBlocks, MatchesTheModelOnGeneratedInputs) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> size(0, 120);
  const std::vector<const StripKernel*> kernels = AllKernels();
  for (int round = 0; round < 30000; ++round) {
    const std::string input = RandomFragments(random, size(random));
    std::int64_t expected_blocks = 0;
    const std::string expected = StripModel(input, &expected_blocks);
    std::int64_t range_blocks = -1;
    if (StripByRanges(input, &range_blocks) != expected || range_blocks != expected_blocks) {
      ADD_FAILURE() << "kept ranges differ from the model on round " << round
                    << "\ninput: " << ::testing::PrintToString(input);
      return;
    }
    for (const StripKernel* kernel : kernels) {
      std::int64_t blocks = -1;
      const std::string actual = StripInExactBlock(input, *kernel, &blocks);
      EXPECT_EQ(blocks, expected_blocks) << kernel->name << " on round " << round;
      if (actual != expected) {
        ADD_FAILURE() << kernel->name << " differs from the model on round " << round
                      << "\ninput:    " << ::testing::PrintToString(input)
                      << "\nexpected: " << ::testing::PrintToString(expected)
                      << "\nactual:   " << ::testing::PrintToString(actual);
        return;
      }
    }
  }
}

// The kept ranges and every kernel give the model's result and block count
// for `input`, the round-th of a test's inputs.
void ExpectEveryWayMatchesTheModel(const std::string& input,
                                   const std::vector<const StripKernel*>& kernels, int round) {
  std::int64_t expected_blocks = 0;
  const std::string expected = StripModel(input, &expected_blocks);
  std::int64_t range_blocks = -1;
  ASSERT_EQ(StripByRanges(input, &range_blocks), expected) << "kept ranges, round " << round;
  ASSERT_EQ(range_blocks, expected_blocks) << "kept ranges, round " << round;
  for (const StripKernel* kernel : kernels) {
    std::int64_t blocks = -1;
    ASSERT_EQ(StripInExactBlock(input, *kernel, &blocks), expected)
        << kernel->name << " on round " << round;
    ASSERT_EQ(blocks, expected_blocks) << kernel->name << " on round " << round;
  }
}

TEST(StripScriptBlocks, MatchesTheModelOnLongGeneratedInputs) {
  // Many vector steps per input: runs and blocks that cross steps, gaps
  // below and above one step, tags cut at the end.
  std::mt19937 random(9);
  std::uniform_int_distribution<std::size_t> size(200, 1500);
  const std::vector<const StripKernel*> kernels = AllKernels();
  for (int round = 0; round < 300; ++round) {
    ExpectEveryWayMatchesTheModel(RandomFragments(random, size(random)), kernels, round);
    if (HasFatalFailure()) return;
  }
}

TEST(StripScriptBlocks, JoinedTagAfterEveryGapNearOneStep) {
  // A first cut sets the gap; a run of kept bytes ends in "<scr", and the
  // next cut joins it with "ipt>" into a block of its own. With the gap
  // near one vector step, a kernel that moves a whole step at a time has
  // already overwritten the source of the run's last bytes; one that reads
  // them there for the seam test would then read the wrong bytes.
  const std::vector<const StripKernel*> kernels = AllKernels();
  for (std::size_t gap = 16; gap < 80; ++gap) {
    for (std::size_t run = 4; run < 140; run += 3) {
      for (std::size_t front : {0, 1, 7, 30, 61}) {
        const std::string input = std::string(front, '.') + "<script" +
                                  std::string(gap - 16, 'g') + "</script>" +
                                  std::string(run - 4, 'r') + "<scr" + "<script>x</script>" +
                                  "ipt>y</script>z" + std::string(80, '.');
        const std::string expected = StripModel(input);
        for (const StripKernel* kernel : kernels) {
          ASSERT_EQ(StripInExactBlock(input, *kernel), expected)
              << kernel->name << ", gap " << gap << ", run " << run << ", front " << front;
        }
      }
    }
  }
}

TEST(StripScriptBlocks, MatchesTheModelAfterAWideCut) {
  // A cut wider than the vector kernels' streaming threshold (256 KiB) makes
  // them store whole aligned cache lines from then on: the front padding
  // sets where the target stands against a line, the generated rest puts
  // tags at every distance from the realigned steps.
  std::mt19937 random(31);
  const std::string wide_block = "<script>" + std::string(300 << 10, 'w') + "</script>";
  const std::vector<const StripKernel*> kernels = AllKernels();
  for (int round = 0; round < 40; ++round) {
    const std::string input = std::string(static_cast<std::size_t>(round) * 5 % 67, '.') +
                              RandomFragments(random, 20) + wide_block +
                              RandomFragments(random, 400);
    ExpectEveryWayMatchesTheModel(input, kernels, round);
    if (HasFatalFailure()) return;
  }
}

TEST(StripScriptBlocks, JoinedTagsReachBackAcrossCacheLinesAfterAWideCut) {
  // After a wide cut the kernels hold the kept part's last, unfinished
  // cache line back and store each line once it is whole. A joined tag takes
  // bytes back off the kept part; at every offset of the seam within a line
  // (the front padding), and with a chain of them that unravels back over
  // several lines, the bytes taken back lie in lines already stored.
  const std::string wide_block = "<script>" + std::string(300 << 10, 'w') + "</script>";
  std::string chain;
  for (int i = 0; i < 40; ++i) chain += "<scr";
  chain += "<script></script>";
  for (int i = 0; i < 40; ++i) chain += "ipt>" + std::to_string(i) + "</script>";
  const std::vector<const StripKernel*> kernels = AllKernels();
  for (std::size_t front = 0; front < 64; ++front) {
    for (const std::string& joined :
         {std::string("<scr<script>x</script>ipt>y</script>z"), chain}) {
      const std::string input = std::string(front, '.') + wide_block + "kept text" + joined +
                                std::string(100, '.') + "<script>w</script>end";
      const std::string expected = StripModel(input);
      for (const StripKernel* kernel : kernels) {
        ASSERT_EQ(StripInExactBlock(input, *kernel), expected)
            << kernel->name << ", front " << front << ", chain " << (joined == chain);
      }
    }
  }
}

TEST(FindKeptRanges, GivesUpPastTheMostRangesAndSaysSo) {
  // Each "x" between two cuts is a range of its own.
  std::string input;
  for (int i = 0; i < 10; ++i) input += "x<script></script>";
  KeptRanges kept;
  EXPECT_TRUE(FindKeptRanges(input.data(), input.size(), 10, kept));
  EXPECT_EQ(kept.ranges.size(), 10u);
  EXPECT_EQ(kept.total, 10u);
  EXPECT_FALSE(FindKeptRanges(input.data(), input.size(), 9, kept));
  // Touching ranges are one: a cut that joins a tag across the seam takes
  // bytes back from the range before it, down to none.
  EXPECT_TRUE(FindKeptRanges("ab<scr<script></script>ipt></script>cd", 38, 2, kept));
  ASSERT_EQ(kept.ranges.size(), 2u);
  EXPECT_EQ(kept.ranges[0].offset, 0u);
  EXPECT_EQ(kept.ranges[0].size, 2u);
  EXPECT_EQ(kept.ranges[1].size, 2u);
  EXPECT_EQ(kept.blocks_removed, 2);
}

}  // namespace
}  // namespace pagewash
