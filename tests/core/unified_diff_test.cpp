#include "core/unified_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/strip_model.h"

namespace pagewash {
namespace {

// A plain reading of unified hunks, as patch(1) applies them with no fuzz:
// every context and removed line must stand in `before` exactly where the
// header says, and "\ No newline at end of file" takes the line feed off
// the line before it. Nothing when the hunks do not apply.
std::optional<std::string> Apply(const std::string& before, const std::string& hunks) {
  std::vector<std::string> old_lines;
  for (std::size_t at = 0; at < before.size();) {
    std::size_t end = before.find('\n', at);
    end = end == std::string::npos ? before.size() : end + 1;
    old_lines.push_back(before.substr(at, end - at));
    at = end;
  }
  std::vector<std::string> hunk_lines;
  for (std::size_t at = 0; at < hunks.size();) {
    const std::size_t end = hunks.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // every line ends with a feed
    hunk_lines.push_back(hunks.substr(at, end + 1 - at));
    at = end + 1;
  }
  std::string after;
  std::size_t next_old = 0;  // lines of `before` taken so far
  for (std::size_t i = 0; i < hunk_lines.size();) {
    unsigned long old_first = 0, old_count = 1, new_first = 0, new_count = 1;
    const std::string& header = hunk_lines[i++];
    if (std::sscanf(header.c_str(), "@@ -%lu,%lu +%lu,%lu @@", &old_first, &old_count,
                    &new_first, &new_count) != 4) {
      old_count = new_count = 1;
      if (std::sscanf(header.c_str(), "@@ -%lu +%lu,%lu @@", &old_first, &new_first,
                      &new_count) != 3 &&
          std::sscanf(header.c_str(), "@@ -%lu,%lu +%lu @@", &old_first, &old_count,
                      &new_first) != 3 &&
          std::sscanf(header.c_str(), "@@ -%lu +%lu @@", &old_first, &new_first) != 2) {
        return std::nullopt;
      }
    }
    const std::size_t first = old_count == 0 ? old_first : old_first - 1;
    if (first < next_old || first > old_lines.size()) return std::nullopt;
    for (; next_old < first; ++next_old) after += old_lines[next_old];
    unsigned long olds = 0, news = 0;
    char previous = 0;            // the mark of the line before
    bool old_feedless = false;    // that line was the old side's last, without a feed
    while (i < hunk_lines.size() && hunk_lines[i][0] != '@') {
      const std::string& line = hunk_lines[i++];
      const char mark = line[0];
      if (mark == '\\') {
        if (previous == 0) return std::nullopt;
        if ((previous == ' ' || previous == '-') && !old_feedless) return std::nullopt;
        if (previous == ' ' || previous == '+') {
          if (after.empty() || after.back() != '\n') return std::nullopt;
          after.pop_back();
        }
        previous = 0;
        old_feedless = false;
        continue;
      }
      if (old_feedless) return std::nullopt;  // the old side's last line had no marker
      if (mark != ' ' && mark != '-' && mark != '+') return std::nullopt;
      const std::string text = line.substr(1);
      if (mark == ' ' || mark == '-') {
        if (next_old >= old_lines.size()) return std::nullopt;
        std::string expected = old_lines[next_old++];
        old_feedless = expected.back() != '\n';
        if (old_feedless) expected += '\n';
        if (text != expected) return std::nullopt;
        ++olds;
      }
      if (mark == ' ' || mark == '+') {
        after += text;
        ++news;
      }
      previous = mark;
    }
    if (old_feedless) return std::nullopt;
    if (olds != old_count || news != new_count) return std::nullopt;
  }
  for (; next_old < old_lines.size(); ++next_old) after += old_lines[next_old];
  return after;
}

std::string Removed(const std::string& before) { return testing::StripModel(before); }

// The reader above refuses what patch(1) would: a line that does not stand
// in the input, wrong counts, a feedless last line without its marker.
TEST(UnifiedDiff, TheReaderRefusesHunksThatDoNotApply) {
  const std::string before = "a\nb\nc";
  EXPECT_EQ(Apply(before, "@@ -2,2 +2,2 @@\n b\n-c\n\\ No newline at end of file\n+d\n"),
            "a\nb\nd\n");
  EXPECT_EQ(Apply(before, "@@ -2,2 +2,2 @@\n x\n-c\n\\ No newline at end of file\n+d\n"),
            std::nullopt);
  EXPECT_EQ(Apply(before, "@@ -2,2 +2,2 @@\n b\n-c\n+d\n"), std::nullopt);
  EXPECT_EQ(Apply(before, "@@ -2,3 +2,2 @@\n b\n-c\n\\ No newline at end of file\n+d\n"),
            std::nullopt);
  EXPECT_EQ(Apply(before, "@@ -1,1 +1,1 @@\n b\n"), std::nullopt);
}

// Hunks written out by hand: the shape a reader and patch(1) both see.
TEST(UnifiedDiff, HunksAsWritten) {
  struct Row {
    const char* why;
    std::string before;
    std::string hunks;
  };
  const Row rows[] = {
      {"nothing to remove", "a\nb\n", ""},
      {"a cut inside a line", "1\n2\n3\n4\nx<script>y</script>z\n5\n6\n7\n8\n",
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-x<script>y</script>z\n+xz\n 5\n 6\n 7\n"},
      {"a block over lines joins the first to the last",
       "a\n<p><script>\nx\n</script></p>\nb\n",
       "@@ -1,5 +1,3 @@\n a\n-<p><script>\n-x\n-</script></p>\n+<p></p>\n b\n"},
      {"a whole line goes, its line feed kept", "a\n<script></script>\nb\n",
       "@@ -1,3 +1,3 @@\n a\n-<script></script>\n+\n b\n"},
      {"no line feed at the end", "a\nb<script>c</script>",
       "@@ -1,2 +1,2 @@\n a\n-b<script>c</script>\n\\ No newline at end of file\n+b\n"
       "\\ No newline at end of file\n"},
      {"the last line feed goes with a block", "a\nb<script>\n</script>",
       "@@ -1,3 +1,2 @@\n a\n-b<script>\n-</script>\n\\ No newline at end of file\n+b\n"
       "\\ No newline at end of file\n"},
      {"context without a line feed at the end", "<script></script>a\nb",
       "@@ -1,2 +1,2 @@\n-<script></script>a\n+a\n b\n\\ No newline at end of file\n"},
      {"all of it goes", "<script>x</script>",
       "@@ -1 +0,0 @@\n-<script>x</script>\n\\ No newline at end of file\n"},
      {"CR LF lines keep their CR", "a\r\n<script>x</script>b\r\nc\r\n",
       "@@ -1,3 +1,3 @@\n a\r\n-<script>x</script>b\r\n+b\r\n c\r\n"},
      {"a cut between CR and LF", "a<script></script>\r<script></script>\nb\n",
       "@@ -1,2 +1,2 @@\n-a<script></script>\r<script></script>\n+a\r\n b\n"},
      {"two far apart: two hunks",
       "<script></script>1\n2\n3\n4\n5\n6\n7\n8\n9\n<script></script>10\n",
       "@@ -1,4 +1,4 @@\n-<script></script>1\n+1\n 2\n 3\n 4\n"
       "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-<script></script>10\n+10\n"},
      {"six lines apart: one hunk",
       "<script></script>1\n2\n3\n4\n5\n6\n7\n<script></script>8\n",
       "@@ -1,8 +1,8 @@\n-<script></script>1\n+1\n 2\n 3\n 4\n 5\n 6\n 7\n"
       "-<script></script>8\n+8\n"},
      {"a line the region leaves as it was is context",
       "<script>x\n</script><script>x\n", "@@ -1,2 +1 @@\n <script>x\n-</script><script>x\n"},
      {"cuts that join lines across a whole region",
       "<script>x\n</script><script>x\ny</script>\n",
       "@@ -1,3 +1 @@\n-<script>x\n-</script><script>x\n-y</script>\n+\n"},
      {"joined tags: one cut in the result, two spans of the input",
       "a\n<scr<script></script>ipt>x</script>y\nb\n",
       "@@ -1,3 +1,3 @@\n a\n-<scr<script></script>ipt>x</script>y\n+y\n b\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string after = Removed(row.before);
    const std::string hunks = DiffOfRemoval(row.before, after);
    EXPECT_EQ(hunks, row.hunks);
    EXPECT_EQ(Apply(row.before, hunks), after);
  }
}

// Any removal of any content: the hunks apply to the input and give the
// result, by the kept ranges and by the fallback for any pair alike.
TEST(UnifiedDiff, GeneratedContentRoundTrips) {
  std::mt19937 random(24);
  const char* pieces[] = {"<script>", "</script>", "<SCRIPT src=x>", "\n", "\r\n", "\r",
                          "text", " ", "<scr", "ipt>", "</scr", "<p>", "\n\n", "x"};
  for (int round = 0; round < 3000; ++round) {
    std::string before;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) before += pieces[random() % std::size(pieces)];
    const std::string after = Removed(before);
    SCOPED_TRACE(::testing::PrintToString(before));
    const std::string hunks = DiffOfRemoval(before, after);
    EXPECT_EQ(hunks.empty(), before == after);
    EXPECT_EQ(Apply(before, hunks), after);
    // Another change than a removal (the fallback's case): a block kept.
    std::string other = after;
    if (!other.empty()) other.erase(random() % other.size(), 1);
    EXPECT_EQ(Apply(before, UnifiedDiffHunks(before, EditsBetween(before, other))), other);
  }
}

BlockSpan Span(std::uint32_t offset, std::uint32_t extent, bool kept) {
  BlockSpan span;
  span.offset = offset;
  span.extent = extent;
  span.kept = kept;
  return span;
}

// A removal that kept a block: its listed spans give the diff, and only the
// lines of removed blocks change; spans that do not give the result fall
// back to a diff that is still right.
TEST(UnifiedDiff, ChosenRemovalFromItsSpans) {
  const std::string before =
      "<script>bad</script>1\n2\n3\n4\n<script>own</script>\n5\n6\n7\n8\n<script>bad</script>9\n";
  const std::string after = "1\n2\n3\n4\n<script>own</script>\n5\n6\n7\n8\n9\n";
  const std::vector<BlockSpan> spans = {Span(0, 20, false), Span(28, 20, true),
                                        Span(57, 20, false)};
  const std::string hunks = DiffOfRemoval(before, after, spans);
  EXPECT_EQ(hunks,
            "@@ -1,4 +1,4 @@\n-<script>bad</script>1\n+1\n 2\n 3\n 4\n"
            "@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-<script>bad</script>9\n+9\n");
  EXPECT_EQ(Apply(before, hunks), after);
  // Nested extents (a joined block enclosing the one cut before it) merge.
  const std::string joined = "a\n<scr<script></script>ipt>x</script>y\n";
  EXPECT_EQ(DiffOfRemoval(joined, "a\ny\n", {Span(2, 35, false), Span(6, 17, false)}),
            "@@ -1,2 +1,2 @@\n a\n-<scr<script></script>ipt>x</script>y\n+y\n");
  for (const std::vector<BlockSpan>& wrong :
       {std::vector<BlockSpan>{Span(0, 19, false)}, std::vector<BlockSpan>{Span(70, 400, false)},
        std::vector<BlockSpan>{}}) {
    EXPECT_EQ(Apply(before, DiffOfRemoval(before, after, wrong)), after);
  }
}

TEST(UnifiedDiff, OneLongLine) {
  const std::string before =
      std::string(500000, 'a') + "<script>" + std::string(1000, 'b') + "</script>" +
      std::string(500000, 'c');
  const std::string after = Removed(before);
  const std::string hunks = DiffOfRemoval(before, after);
  EXPECT_EQ(hunks.substr(0, 13), "@@ -1 +1 @@\n-");
  EXPECT_EQ(Apply(before, hunks), after);
}

}  // namespace
}  // namespace pagewash
