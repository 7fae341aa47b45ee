#include "core/strip/stream_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/strip/strip.h"
#include "tests/core/strip_model.h"

namespace pagewash {
namespace {

std::string StripInMemory(std::string content, std::int64_t* blocks = nullptr) {
  ContentBuffer buffer{content.data(), static_cast<std::int32_t>(content.size())};
  content.resize(static_cast<std::size_t>(StripScriptBlocks(buffer, blocks)));
  return content;
}

// Bytes the stripper holds back now: what its memory follows.
std::size_t HeldBytes(const StreamStripper& stripper) {
  return stripper.tail.size() + stripper.block.size();
}

struct Streamed {
  std::string result;
  std::int64_t blocks = 0, bytes = 0;
  std::size_t most_held = 0;
};

// Feeds `content` in pieces of the sizes given, over and over. With
// `set_aside`, after every piece for which it says so, the open block's
// bytes are set aside as the filter does, dropped when the block closes, and
// put back between the two parts of the end.
Streamed StripStreamed(const std::string& content, const std::vector<std::size_t>& sizes,
                       const std::function<bool()>& set_aside = nullptr) {
  StreamStripper stripper;
  Streamed streamed;
  std::string aside;
  std::int64_t blocks_seen = 0;
  std::size_t at = 0, turn = 0;
  while (at < content.size()) {
    const std::size_t size = std::min(sizes[turn++ % sizes.size()], content.size() - at);
    FeedStreamStripper(stripper, std::string_view(content).substr(at, size), streamed.result);
    if (stripper.blocks_removed != blocks_seen) {
      blocks_seen = stripper.blocks_removed;
      aside.clear();
    }
    streamed.most_held = std::max(streamed.most_held, HeldBytes(stripper));
    if (set_aside && set_aside()) SetOpenBlockAside(stripper, aside);
    at += size;
  }
  std::string after;
  FinishStreamStripper(stripper, streamed.result, after);
  streamed.result += aside + after;
  streamed.blocks = stripper.blocks_removed;
  streamed.bytes = stripper.bytes_removed;
  EXPECT_EQ(HeldBytes(stripper), 0u);
  return streamed;
}

void ExpectSameAsInMemory(const std::string& content, const std::vector<std::size_t>& sizes) {
  std::int64_t blocks = 0;
  const std::string expected = StripInMemory(content, &blocks);
  const Streamed streamed = StripStreamed(content, sizes);
  EXPECT_EQ(streamed.result, expected);
  EXPECT_EQ(streamed.blocks, blocks);
  EXPECT_EQ(streamed.bytes, static_cast<std::int64_t>(content.size() - expected.size()));
}

// The rules' own edge cases, each cut at every point into two pieces and
// fed a byte at a time, so that every tag is split at every one of its bytes.
TEST(StreamStripper, EdgeCasesAtEverySplit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"<script>alert(1)</script>", ""},
      {"a<ScRiPt src=x></sCrIpT>b", "ab"},
      {"<scripts>x</script>y", "y"},
      {"<script>a</script >b</script>c", "c"},
      {"<script>a</ script>b", "<script>a</ script>b"},
      {"<script>a<script>b</script>c</script>d", "c</script>d"},
      {"<script>a</script>b<script>c", "b<script>c"},
      {"</script>x<script>y</script>", "</script>x"},
      {"<script>a</script><script>b</script>", ""},
      {"<script</script>", ""},
      {std::string("<scr\0ipt>x</script>", 19), std::string("<scr\0ipt>x</script>", 19)},
      {std::string("<script>\0\0</script>z", 20), "z"},
      {"<script>var s='</script>';</script>", "';</script>"},
      {"<!-- <script> -->a<script>b</script>c", "<!-- c"},
      {"<noscript>n</noscript>", "<noscript>n</noscript>"},
      {"<scr<script></script>ipt>x</script>y", "y"},
      {"<scrip<script></script>t>x</script>", ""},
      {"<scriptx</script><scripty</scr", "<scripty</scr"},
      {"ab<scrip", "ab<scrip"},
      {"<<<script>x</script>", "<<"},
      // Joins that reach back over several cuts, each exposing the partial
      // tag before the last.
      {"<s<sc<script></script>ript></script>cript></script>!", "!"},
      {"<<script></script>script>x</script>y", "y"},
      {"x<scr<scr</script>ipt>", "x<scr<scr</script>ipt>"},
      {"\xc3<SCRIPT>\xe9</SCRIPT>\xe9", "\xc3\xe9"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    ASSERT_EQ(StripInMemory(input), expected) << "the table disagrees with the in-memory strip";
    ExpectSameAsInMemory(input, {input.size() + 1});
    ExpectSameAsInMemory(input, {1});
    for (std::size_t split = 1; split < input.size(); ++split) {
      ExpectSameAsInMemory(input, {split, input.size()});
    }
  }
}

// Random content over the bytes that make tags, in random pieces, against
// both the in-memory strip and the plain model of the rules.
TEST(StreamStripper, AgreesWithTheModelOnRandomContent) {
  std::mt19937 random(20261222);
  const std::string alphabet("<</sScCrRiIpPtT>x\0", 18);
  // Half the rounds draw single bytes, half draw whole tags and the halves
  // of split ones, so that blocks, and cuts that join a new opening tag,
  // are common.
  const char* const pieces[] = {"<script", "</script>", "<scr", "<s", "ipt>", "cript", "x", "<",
                                "T"};
  for (int round = 0; round < 20000; ++round) {
    std::string content;
    const std::size_t count = random() % 40;
    for (std::size_t k = 0; k < count; ++k) {
      if (round % 2 == 0) {
        content += alphabet[random() % alphabet.size()];
      } else {
        content += pieces[random() % std::size(pieces)];
      }
    }
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 4; ++k) sizes.push_back(1 + random() % 9);
    SCOPED_TRACE(::testing::PrintToString(content));
    std::int64_t model_blocks = 0;
    const std::string model = testing::StripModel(content, &model_blocks);
    const Streamed streamed = StripStreamed(content, sizes);
    ASSERT_EQ(streamed.result, model);
    ASSERT_EQ(streamed.blocks, model_blocks);
    ExpectSameAsInMemory(content, sizes);
  }
}

// Bytes set aside at random moments come back in their place when a block
// stays open, and go when it closes; the counts do not change either way.
TEST(StreamStripper, BlocksSetAsideComeBackInTheirPlace) {
  std::mt19937 random(1222);
  const char* const pieces[] = {"<script", "</script>", "<scr", "ipt>", "x", "<", "yz"};
  for (int round = 0; round < 20000; ++round) {
    std::string content;
    for (std::size_t k = random() % 30; k > 0; --k) {
      content += pieces[random() % std::size(pieces)];
    }
    std::vector<std::size_t> sizes = {1 + random() % 7, 1 + random() % 7};
    SCOPED_TRACE(::testing::PrintToString(content));
    std::int64_t blocks = 0;
    const std::string expected = StripInMemory(content, &blocks);
    const Streamed streamed = StripStreamed(content, sizes, [&] { return random() % 2 == 0; });
    ASSERT_EQ(streamed.result, expected);
    ASSERT_EQ(streamed.blocks, blocks);
    ASSERT_EQ(streamed.bytes, static_cast<std::int64_t>(content.size() - expected.size()));
  }
}

// The sizes the filter reads in: tags and blocks cut by every 64 KiB
// boundary, at every byte of each tag.
TEST(StreamStripper, TagsAcrossSixtyFourKibReads) {
  constexpr std::size_t kRead = 64 * 1024;
  for (std::size_t before = 0; before <= 10; ++before) {
    std::string content(kRead - before, 'a');
    content += "<script>" + std::string(kRead, 'b') + "</script>";  // spans two reads
    content += std::string(kRead - content.size() % kRead - before % 5, 'c');
    content += "<scr<SCRIPT>x</script>ipt>" + std::string(3 * kRead, 'd') + "</sCRIPT>e";
    content += "<script>unclosed" + std::string(kRead, 'f');
    SCOPED_TRACE(before);
    ExpectSameAsInMemory(content, {kRead});
    ExpectSameAsInMemory(content, {kRead - 1, kRead + 1});
  }
}

// Many blocks in a long stream: what is held back never grows past the
// longest block, however much content goes through.
TEST(StreamStripper, HoldsNoMoreThanTheLongestBlock) {
  std::string unit = std::string(3000, 'p') + "<script>" + std::string(900, 'q') + "</script>";
  std::string content;
  while (content.size() < (32u << 20)) content += unit;
  const std::size_t longest_block = 8 + 900 + 9;
  const Streamed streamed = StripStreamed(content, {64 * 1024});
  EXPECT_LE(streamed.most_held, longest_block);
  EXPECT_GT(streamed.most_held, 0u);  // a block did span a read
  EXPECT_EQ(streamed.result, StripInMemory(content));
}

}  // namespace
}  // namespace pagewash
