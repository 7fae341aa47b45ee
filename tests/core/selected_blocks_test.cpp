/*
 * Runs script-block removal under a selection of texts through three routes, StripSelectedBlocks,
 * the in-place scans and FindSelectedRanges, and holds the results against a plain model of the
 * rules. Hand-written cases and seeded random contents meet in ExpectSelectionKeepsItsPromises,
 * which compares bytes, counts and the listing of blocks, then strips the result a second time.
 * Inputs are copied to the heap for every run, because stripping overwrites its buffer. The last
 * tests take the parts on their own: positions in the listing, the text search inside a block, and
 * the SHA-256 that identifies a block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/strip/block_selection.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/selected_pass.h"
#include "core/strip/sha256.h"
#include "core/strip/strip_kernels.h"
#if defined(__x86_64__) || defined(_M_X64)
// Set for this file alone, to decide whether InPlaceScans lists the SSE2 scan. Every x86-64
// processor has SSE2, so the compile-time test is enough here, while AVX2 needs the check at run
// time.
#define PAGEWASH_SSE2 1
#include "core/strip/sse2_ops.h"
#include "core/strip/vector_search.h"
#endif
#include "tests/core/strip_model.h"

namespace pagewash {
namespace {

using testing::MatchAt;
using testing::ModelBlock;
using testing::SelectModel;
using testing::StripModel;

// What one run gave back, copied out so that it outlives the stripped block.
struct Selected {
  std::string result;
  // Both start at -1, which no real count can be, so a counter that was left unwritten fails even
  // where 0 is expected.
  std::int64_t removed = -1, kept = -1;
  std::vector<BlockSpan> spans;
};

// StripSelectedBlocks on a heap block of exactly the content's size, so that
// a read past the end is a sanitizer error.
Selected SelectInExactBlock(const std::string& content, const BlockSelection& selection) {
  // Empty content still gets one byte of storage, the only case where the block is larger than the
  // content; the length handed on stays 0.
  std::unique_ptr<char[]> block(new char[content.empty() ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  // The length is a 32-bit signed number, so content for this helper has to stay below 2 GiB.
  ContentBuffer buffer{block.get(), static_cast<std::int32_t>(content.size())};
  Selected selected;
  // The new length comes back twice, as the return value and in buffer.length, and the two have to
  // agree. The kept bytes then stand at the start of the block.
  const std::int32_t length =
      StripSelectedBlocks(buffer, selection, &selected.removed, &selected.kept, &selected.spans);
  EXPECT_EQ(length, buffer.length);
  selected.result.assign(block.get(), static_cast<std::size_t>(buffer.length));
  return selected;
}

// The scan that moves the kept bytes as it goes, with each search the build
// has: what StripSelectedBlocks runs when nothing is listed.
struct InPlaceScan {
  const char* name;
  // Overwrites `bytes` with the kept part and returns its length; what lies past that length is of
  // no interest. The counts come back through `counts`.
  std::size_t (*run)(unsigned char* bytes, std::size_t length, const BlockSelection& selection,
                     detail::ScanCounts& counts);
};

// Puts one search and one way of moving bytes behind the plain signature that InPlaceScan holds.
// The sink writes over the same bytes the pass is reading, and its `out` at the end is the length
// of the result. The null argument asks for no listing.
template <class Search, class Ops>
std::size_t InPlaceWith(unsigned char* bytes, std::size_t length, const BlockSelection& selection,
                        detail::ScanCounts& counts) {
  detail::InPlaceKept<Ops> sink{bytes};
  counts = detail::SelectPass<Search>(bytes, length, selection, sink, nullptr);
  return sink.out;
}

// The scalar scan is there on every platform, so the list is never empty; the vector scans join it
// where they can run.
std::vector<InPlaceScan> InPlaceScans() {
  std::vector<InPlaceScan> scans{{"scalar", InPlaceWith<detail::ScalarSearch, void>}};
#if defined(PAGEWASH_SSE2)
  scans.push_back({"sse2", InPlaceWith<detail::VectorFind<detail::Sse2Ops>, detail::Sse2Ops>});
#endif
  // Either call may give null, and then the scan is left out instead of failing the tests. The
  // AVX2 scan arrives as a finished function pointer, so this file does not instantiate it as it
  // does the other two.
  if (detail::Avx2Kernel() != nullptr && detail::Avx2InPlaceSelect() != nullptr) {
    scans.push_back({"avx2", detail::Avx2InPlaceSelect()});
  }
  return scans;
}

// Each in-place scan on a heap block of exactly the content's size gives
// `expected` and the counts.
void ExpectInPlaceScansGive(const std::string& content, const BlockSelection& selection,
                            const std::string& expected, std::int64_t removed,
                            std::int64_t kept) {
  // Built on the first call and reused, since the generated tests come through here tens of
  // thousands of times.
  static const std::vector<InPlaceScan> scans = InPlaceScans();
  for (const InPlaceScan& scan : scans) {
    // A fresh copy for each scan: the one before has already overwritten its own.
    std::unique_ptr<unsigned char[]> block(new unsigned char[content.empty() ? 1 : content.size()]);
    std::memcpy(block.get(), content.data(), content.size());
    detail::ScanCounts counts;
    const std::size_t length = scan.run(block.get(), content.size(), selection, counts);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get()), length), expected)
        << scan.name << " " << ::testing::PrintToString(content);
    EXPECT_EQ(counts.removed, removed) << scan.name;
    EXPECT_EQ(counts.kept, kept) << scan.name;
  }
  // Once more through the public function, now with all three outputs null. This covers the path
  // it takes without a listing, and callers that want no counts; only the bytes can be compared.
  std::unique_ptr<char[]> block(new char[content.empty() ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  ContentBuffer buffer{block.get(), static_cast<std::int32_t>(content.size())};
  StripSelectedBlocks(buffer, selection, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(block.get(), static_cast<std::size_t>(buffer.length)), expected)
      << "StripSelectedBlocks without a listing";
}

// The ranges FindSelectedRanges keeps, joined.
std::string SelectByRanges(const std::string& content, const BlockSelection& selection) {
  // The ranges are offsets into this block, so it has to stay alive and unchanged until they have
  // been joined below.
  std::unique_ptr<char[]> block(new char[content.empty() ? 1 : content.size()]);
  std::memcpy(block.get(), content.data(), content.size());
  KeptRanges kept;
  FindSelectedRanges(block.get(), content.size(), selection, kept, nullptr);
  std::string joined;
  for (const KeptRange& range : kept.ranges) joined.append(block.get() + range.offset, range.size);
  // The total is kept beside the ranges and must equal the sum of their sizes.
  EXPECT_EQ(joined.size(), kept.total);
  return joined;
}

// High half of the byte first: 0xba gives 11 and 10, so "ba". The bytes must be unsigned, since a
// negative value shifted right would index before the digits.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string Sha256Hex(const std::string& bytes) {
  Sha256 hash;
  FeedSha256(hash, bytes.data(), bytes.size());
  unsigned char digest[32];
  FinishSha256(hash, digest);
  return Hex(digest, 32);
}

// An opening tag first, a closing tag last and none before it.
bool IsOneBlock(const std::string& bytes) {
  // 16 is the shortest block, "<script" with its 7 bytes and "</script>" with its 9. The test also
  // keeps the subtraction of 9 at the end from wrapping around.
  if (!MatchAt(bytes, 0, "<script") || bytes.size() < 16) return false;
  // Stops one place short of the final tag: with 16 bytes it looks at places 1 to 6, and the
  // closing tag at 7 is left to the return below.
  for (std::size_t at = 1; at + 9 < bytes.size(); ++at) {
    if (MatchAt(bytes, at, "</script>")) return false;
  }
  return MatchAt(bytes, bytes.size() - 9, "</script>");
}

// The content with the union of the removed blocks' extents cut out.
std::string CutRemovedExtents(const std::string& content, const std::vector<BlockSpan>& spans) {
  // Marks bytes instead of erasing ranges, because extents may overlap. In
  // "<scr<script>evil</script>ipt>evil</script>y" with both blocks removed, the inner one covers
  // bytes 4 to 24 and the joined one bytes 0 to 41; marking twice does no harm, and "y" is left.
  std::vector<bool> cut(content.size(), false);
  for (const BlockSpan& span : spans) {
    if (span.kept) continue;
    for (std::size_t i = span.offset; i < span.offset + span.extent; ++i) cut[i] = true;
  }
  std::string rest;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (!cut[i]) rest += content[i];
  }
  return rest;
}

// Every property the rule promises, for one content and selection, against
// the model: the same result and the same blocks met; each removed block
// is one the scan finds, judged on its own bytes; each kept block stands
// whole in the result where the removals before it put it; cutting the
// listed extents gives the result; a second run changes nothing.
void ExpectSelectionKeepsItsPromises(const std::string& content, const BlockSelection& selection) {
  std::vector<ModelBlock> model_met;
  const std::string expected =
      SelectModel(content, selection.only_containing, selection.keep_containing, &model_met);
  // The listing is compared by index and runs in order of first byte, while a removal order would
  // put an inner block before the one its removal joins. Sorting brings the model's blocks into
  // the order of the listing.
  std::sort(model_met.begin(), model_met.end(),
            [](const ModelBlock& a, const ModelBlock& b) { return a.offset < b.offset; });
  const Selected selected = SelectInExactBlock(content, selection);
  // Fatal checks from here to the sizes: the loop below indexes both lists with one counter, so
  // their lengths have to match first. They leave only this function, which is why the callers ask
  // for failures themselves.
  ASSERT_EQ(selected.result, expected) << ::testing::PrintToString(content);
  ASSERT_EQ(SelectByRanges(content, selection), expected) << ::testing::PrintToString(content);
  ASSERT_EQ(selected.spans.size(), model_met.size()) << ::testing::PrintToString(content);
  std::int64_t removed = 0, kept = 0;
  for (std::size_t i = 0; i < model_met.size(); ++i) {
    const BlockSpan& span = selected.spans[i];
    const ModelBlock& block = model_met[i];
    SCOPED_TRACE(::testing::PrintToString(content) + " block " + std::to_string(i));
    EXPECT_EQ(span.offset, block.offset);
    EXPECT_EQ(span.extent, block.extent);
    // Size counts the block's own joined bytes, extent the stretch of the original content it
    // spans. They differ once something was removed inside:
    // "<scr<script>evil</script>ipt>evil</script>" has extent 42 but size 21.
    EXPECT_EQ(span.size, block.bytes.size());
    EXPECT_EQ(span.kept, block.kept);
    // A block shorter than kBlockHeadBytes has its whole self as head, which substr gives by
    // cutting at the end.
    EXPECT_EQ(std::string(span.head, span.head_size), block.bytes.substr(0, kBlockHeadBytes));
    // The digest covers the joined bytes as well, not the original stretch with the removed block
    // still in it.
    EXPECT_EQ(Hex(span.sha256, 32), Sha256Hex(block.bytes));
    // A block as the scan finds it: an opening tag, no closing tag until its
    // own last nine bytes, and judged by its own bytes.
    EXPECT_TRUE(IsOneBlock(block.bytes)) << ::testing::PrintToString(block.bytes);
    // The whole block goes in as the second part with an empty first one. The scan may have judged
    // it in two parts around a join, and the verdict must not depend on where the split fell.
    const BlockBytes own{std::string_view(), block.bytes};
    EXPECT_EQ(RemovesBlock(selection, own), !span.kept);
    if (span.kept) {
      ++kept;
      // Where the kept block now stands is its old offset less the removed bytes before it. Sizes
      // are summed, not extents, as overlapping extents would count bytes twice. In
      // "a<script>b</script><script>keep</script>" the kept block starts at 19, 18 bytes went
      // before it, and it is found at 1. No removed block reaches across a kept one, so an earlier
      // start means it lies wholly before.
      std::size_t before = 0;
      for (const BlockSpan& other : selected.spans) {
        if (!other.kept && other.offset < span.offset) before += other.size;
      }
      EXPECT_EQ(selected.result.substr(span.offset - before, block.bytes.size()), block.bytes)
          << "a removal cut into a kept block";
    } else {
      ++removed;
    }
  }
  EXPECT_EQ(selected.removed, removed);
  EXPECT_EQ(selected.kept, kept);
  ExpectInPlaceScansGive(content, selection, expected, removed, kept);
  EXPECT_EQ(CutRemovedExtents(content, selected.spans), expected);
  // Stripping again must find nothing to remove: a tag joined by the first run would show up here
  // as a removal.
  const Selected again = SelectInExactBlock(expected, selection);
  EXPECT_EQ(again.result, expected) << "a second run changed the result";
  EXPECT_EQ(again.removed, 0);
}

// Each row gives its result by hand, which ties down the model as well as the code that is later
// compared with it on random input.
TEST(StripSelectedBlocks, TableOfCases) {
  struct Case {
    const char* name;
    std::string input;
    // With `only` empty every block is a candidate, otherwise just those that hold one of its
    // texts; a text from `keep` spares a block in both cases.
    std::vector<std::string> only, keep;
    std::string expected;
  };
  // The straddling row, traced: the inner block holds no "<script>E" and goes, "<scr" meets
  // "ipt>EVIL</script>", and the text now lies across the join, so the new block stays. The NUL
  // row passes its length, 20 bytes for the first block and 19 for the second, because a plain
  // literal would end at the NUL.
  const std::vector<Case> cases = {
      {"no selection takes every block", "a<script>x</script>b<SCRIPT>y</SCRIPT>c", {}, {}, "abc"},
      {"only: the block that holds the text", "a<script>evil()</script>b<script>site()</script>c",
       {"evil"}, {}, "ab<script>site()</script>c"},
      {"keep: the block that holds the text", "a<script>evil()</script>b<script>site()</script>c",
       {}, {"site"}, "ab<script>site()</script>c"},
      {"keep wins over only", "<script>evil site</script><script>evil</script>", {"evil"},
       {"site"}, "<script>evil site</script>"},
      {"several texts: any of them", "<script>1</script><script>2</script><script>3</script>",
       {"1", "3"}, {}, "<script>2</script>"},
      {"exact bytes: no case folded", "<script>EVIL</script><script>evil</script>", {"evil"}, {},
       "<script>EVIL</script>"},
      {"the tags are part of the bytes", "<script src=x></script><SCRIPT>y</SCRIPT>",
       {"<script src"}, {}, "<SCRIPT>y</SCRIPT>"},
      {"a text past the closing tag is not in the block", "<script>a</script>evil", {"evil"}, {},
       "<script>a</script>evil"},
      {"a text across the closing tag is not either", "<script>a</script>b", {"</script>b"}, {},
       "<script>a</script>b"},
      {"a kept block is passed whole, also a tag inside it",
       "<script>keep<script>x</script>y</script>", {}, {"keep"},
       "<script>keep<script>x</script>y</script>"},
      {"nested: the inner closing tag ends the block", "<script>a<script>evil</script>c</script>d",
       {"evil"}, {}, "c</script>d"},
      {"a kept block stops a join", "<scr<script>keep</script>ipt>x</script>", {}, {"keep"},
       "<scr<script>keep</script>ipt>x</script>"},
      {"a removal joins a tag, and the joined block is judged on its own bytes",
       "<scr<script>evil</script>ipt>x</script>y", {"evil"}, {}, "<script>x</script>y"},
      {"the joined block's text may straddle the join",
       "<scr<script>a</script>ipt>EVIL</script>", {}, {"<script>E"}, "<script>EVIL</script>"},
      {"a joined block removed too", "<scr<script>evil</script>ipt>evil</script>y", {"evil"}, {},
       "y"},
      {"an unclosed block ends the scan", "<script>keep</script><script>evil", {}, {"keep"},
       "<script>keep</script><script>evil"},
      {"after a kept block the scan goes on", "<script>keep</script>a<script>b</script>c", {},
       {"keep"}, "<script>keep</script>ac"},
      {"a NUL in a text", std::string("<script>a\0b</script><script>ab</script>", 39),
       {std::string("\0", 1)}, {}, "<script>ab</script>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockSelection selection{c.only, c.keep};
    // Checked before the real code, so that a failure tells whether the table and the model
    // already differ.
    EXPECT_EQ(SelectModel(c.input, c.only, c.keep), c.expected) << "the model disagrees";
    EXPECT_EQ(SelectInExactBlock(c.input, selection).result, c.expected);
    ExpectSelectionKeepsItsPromises(c.input, selection);
  }
}

// Tag pieces in every case and cut, and texts that a selection may look for.
std::string RandomContent(std::mt19937& random, std::size_t count) {
  // Neighbours can form tags, as "<scr" and "ipt>" do, so removals often join new ones. "</
  // script>" looks like a closing tag but is none, and "\x80" is negative where char is signed.
  static const char* const kPieces[] = {
      "<script", "</script>", "<SCRIPT", "</SCRIPT>", "<scr", "ipt>", "<scrip", "t>", "</scr",
      "<", "/", ">", "s", "c", "r", "i", "p", "t", "x", "evil", "keep", "ev", "il", "\n", "\x80",
      "<sc", "ript", "</ script>", "abcdefghij"};
  return testing::JoinedPieces(random, count, kPieces, std::size(kPieces));
}

// Zero to two texts for each list, drawn independently, so one text may come twice or stand in
// both lists, where keep has to win. Both lists may also be empty, which removes every closed
// block.
BlockSelection RandomSelection(std::mt19937& random) {
  static const char* const kTexts[] = {"evil", "keep", "x", "il", "<script", "t>x", "</script>",
                                       "ipt>", "<scr", "ev", "\n", "xx"};
  std::uniform_int_distribution<int> how_many(0, 2);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kTexts) - 1);
  BlockSelection selection;
  for (int i = how_many(random); i > 0; --i) selection.only_containing.push_back(kTexts[pick(random)]);
  for (int i = how_many(random); i > 0; --i) selection.keep_containing.push_back(kTexts[pick(random)]);
  return selection;
}

TEST(StripSelectedBlocks, KeepsEveryPromiseOnGeneratedInputs) {
  // A fixed seed, so a reported round comes up again with the same standard library.
  std::mt19937 random(20270101);
  std::uniform_int_distribution<std::size_t> size(0, 60);
  for (int round = 0; round < 20000; ++round) {
    const std::string content = RandomContent(random, size(random));
    ExpectSelectionKeepsItsPromises(content, RandomSelection(random));
    // The fatal checks in the helper return only to here. Stopping at the first bad round keeps
    // one fault from filling the output 20000 times.
    if (HasFatalFailure() || HasNonfatalFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

TEST(StripSelectedBlocks, KeepsEveryPromiseOnLongGeneratedInputs) {
  // Many vector steps per input: blocks and kept runs that cross steps.
  std::mt19937 random(20270102);
  // The numbers count pieces, not bytes; a piece is 1 to 10 bytes long.
  std::uniform_int_distribution<std::size_t> size(200, 1500);
  for (int round = 0; round < 300; ++round) {
    const std::string content = RandomContent(random, size(random));
    ExpectSelectionKeepsItsPromises(content, RandomSelection(random));
    if (HasFatalFailure() || HasNonfatalFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

TEST(StripSelectedBlocks, KeepsEveryPromiseAfterAWideCut) {
  // Past a removed block wider than 256 KiB the kept bytes go out in whole
  // cache lines through a stage: the front padding sets where the kept
  // part stands against a line; kept blocks, joins that take bytes back
  // off the stage and off lines already stored follow.
  std::mt19937 random(20270103);
  // 300 << 10 is 307200 bytes, past the 262144 of 256 KiB. It holds "evil" and not "keep", so on
  // its own it is removed under both of the fixed selections below.
  const std::string wide = "<script>evil" + std::string(300 << 10, 'w') + "</script>";
  // Twenty openings wait around one whole block. Once that is removed, the last "<scr" meets the
  // first "ipt>" and makes a new block, whose removal exposes the "<scr" before it. A selection
  // that takes every block goes through all twenty joins; one that spares "keep" stops at the
  // first, since piece 0 holds that text and a kept block ends the joining.
  std::string chain;
  for (int i = 0; i < 20; ++i) chain += "<scr";
  chain += "<script>evil</script>";
  for (int i = 0; i < 20; ++i) chain += "ipt>" + std::string(i % 3 == 0 ? "keep" : "evil") + "</script>";
  for (int round = 0; round < 10; ++round) {
    // The padding runs 0, 7, 14 and on to 63, ten different places within a 64-byte cache line.
    const std::string content = std::string(static_cast<std::size_t>(round) * 7 % 67, '.') +
                                RandomContent(random, 10) + wide + RandomContent(random, 300) +
                                chain + RandomContent(random, 300);
    // Each content is tried with all three selections; the random one is drawn once a round.
    for (const BlockSelection& selection :
         {BlockSelection{{"evil"}, {}}, BlockSelection{{}, {"keep"}}, RandomSelection(random)}) {
      ExpectSelectionKeepsItsPromises(content, selection);
      if (HasFatalFailure() || HasNonfatalFailure()) {
        ADD_FAILURE() << "round " << round;
        return;
      }
    }
  }
}

// Compared with StripModel, which takes no selection at all, so an empty selection has to behave
// as plain removal does: same bytes, same number of blocks, and none counted as kept.
TEST(StripSelectedBlocks, WithoutASelectionGivesTodaysRemoval) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(0, 400);
  for (int round = 0; round < 5000; ++round) {
    const std::string content = RandomContent(random, size(random));
    std::int64_t expected_blocks = 0;
    const std::string expected = StripModel(content, &expected_blocks);
    const Selected selected = SelectInExactBlock(content, BlockSelection());
    ASSERT_EQ(selected.result, expected) << ::testing::PrintToString(content);
    ASSERT_EQ(selected.removed, expected_blocks);
    ASSERT_EQ(selected.kept, 0);
    ExpectInPlaceScansGive(content, BlockSelection(), expected, expected_blocks, 0);
  }
}

TEST(StripSelectedBlocks, LinesAndColumnsOfTheFirstByte) {
  const std::string content = "a\n<script>x</script>\nbb <script>keep\n</script>\n\n  <scr<script>y</script>ipt></script>";
  const Selected selected = SelectInExactBlock(content, BlockSelection{{}, {"keep"}});
  ASSERT_EQ(selected.spans.size(), 4u);
  const std::uint32_t expected[][2] = {{2, 1}, {3, 4}, {6, 3}, {6, 7}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(selected.spans[i].line, expected[i][0]) << i;
    EXPECT_EQ(selected.spans[i].column, expected[i][1]) << i;
  }
}

TEST(BlockContains, AsFindAtEveryPlaceAndLength) {
  // Texts at every place of bytes of every length around the sixteen
  // places tested at once, split anywhere between the joined head and the
  // rest; and content made to pass the first-and-last-byte test at every
  // place, which ends in the slower search.
  for (std::size_t size = 0; size < 70; ++size) {
    for (std::size_t length = 1; length <= 9; ++length) {
      for (std::size_t at = 0; at + length <= size; ++at) {
        std::string bytes(size, 'a');
        // A "b" and then "c" up to the length, in a field of "a", so the text occurs at exactly
        // one place. With "z" added it occurs nowhere, yet all but its last byte matches.
        const std::string text = "b" + std::string(length - 1, 'c').substr(0, length - 1);
        bytes.replace(at, length, text);
        // With size 20, place 3, length 5 and split 6, three bytes of the text fall in the head
        // and two in the rest. No split may pass the end, since substr would throw: min sees to
        // that for 6, and for 1 the loop above does, as it has no turns at size 0.
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::min<std::size_t>(size, 6)}) {
          const BlockBytes block{std::string_view(bytes).substr(0, split),
                                 std::string_view(bytes).substr(split)};
          ASSERT_TRUE(BlockContains(block, text)) << size << " " << length << " " << at;
          ASSERT_FALSE(BlockContains(block, text + "z")) << size << " " << length << " " << at;
        }
      }
    }
  }
  // 5001 times "a" and then one "b". The first text is found only at the very end, the second at
  // once, and the third never, though its first and last byte match almost everywhere;
  // std::string::find gives the expected answer.
  std::string runs(5000, 'a');
  runs += "ab";
  for (const char* text : {"aaaaaaab", "aaaaaaaa", "aaxa"}) {
    EXPECT_EQ(BlockContains(BlockBytes{{}, runs}, text), runs.find(text) != std::string::npos) << text;
  }
}

TEST(Sha256, KnownDigests) {
  // FIPS 180-4's examples, and lengths on each side of a padding block.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: with the one padding byte and the 8-byte length that makes 65, so the padding spills
  // into a second 64-byte block, where "abc" needs just one.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Fed in pieces of every size, the same digest as whole.
  const std::string text(200, 'q');
  // Pieces of 1 to 69 bytes fall short of, fill and pass the 64-byte block, so bytes left over
  // from one call have to be joined with the next. The last piece is cut to what remains: 69, 69
  // and 62 of the 200.
  for (std::size_t piece = 1; piece < 70; ++piece) {
    Sha256 hash;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      FeedSha256(hash, text.data() + at, std::min(piece, text.size() - at));
    }
    unsigned char digest[32];
    FinishSha256(hash, digest);
    EXPECT_EQ(Hex(digest, 32), Sha256Hex(text)) << piece;
  }
}

}  // namespace
}  // namespace pagewash
