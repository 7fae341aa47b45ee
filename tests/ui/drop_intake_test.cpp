/*
 * Checks a drop from the drag to the files it leaves: when a drag is accepted and with which
 * effect, how paths travel as one text split at line feeds, and how that text is walked with an
 * overwrite query for each path. The query and the recording converter are plain functions, so
 * they share their script and their log through g_answers and g_calls, which a test sets before it
 * runs a drop with them. The later tests run real conversions in scratch folders and judge them by
 * the content left on disk.
 */
#include "ui/drop_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace pagewash {
namespace {

TEST(DropAcceptance, CopyOnlyForAFileListWhoseSourcePermitsCopy) {
  for (bool copy : {false, true}) {
    const PermittedEffects permitted{copy};
    for (bool offers_list : {false, true}) {
      SCOPED_TRACE(std::string("copy ") + (permitted.copy ? "yes" : "no") +
                   (offers_list ? ", with" : ", without") + " a file list");
      // Of the four combinations only a file list with copy permitted is accepted, so kCopy is
      // expected once and kNone three times.
      const bool accepted = AcceptsDrag(offers_list, permitted);
      EXPECT_EQ(accepted, offers_list && permitted.copy);
      EXPECT_EQ(DropEffectFor(accepted, permitted),
                accepted ? DropEffect::kCopy : DropEffect::kNone);
    }
  }
}

TEST(DropAcceptance, AnAcceptedDragShowsNothingOnceCopyIsWithdrawn) {
  // The effect is worked out anew from the permitted effects of each moment.
  EXPECT_EQ(DropEffectFor(true, PermittedEffects{false}), DropEffect::kNone);
  EXPECT_EQ(DropEffectFor(true, PermittedEffects{true}), DropEffect::kCopy);
  EXPECT_EQ(DropEffectFor(false, PermittedEffects{true}), DropEffect::kNone);
}

TEST(DroppedFileList, JoinsAndSplitsAtSingleLineFeeds) {
  struct Row {
    const char* why;
    std::vector<std::string> paths;
    std::string list;
  };
  // A hex escape takes in every hex digit that follows it. In the last row "t" and "." end the
  // escapes; a letter from a to f in their place would change the bytes.
  const Row rows[] = {
      {"no path", {}, ""},
      {"one path, no line feed", {"C:\\web\\a.html"}, "C:\\web\\a.html"},
      {"three paths in drop order",
       {"C:\\web\\a.html", "C:\\web\\b.htm", "D:\\c.html"},
       "C:\\web\\a.html\nC:\\web\\b.htm\nD:\\c.html"},
      {"spaces and high bytes stay", {"/tmp/a b.html", "/tmp/\xc3\xa9t\xc3\xa9.html"},
       "/tmp/a b.html\n/tmp/\xc3\xa9t\xc3\xa9.html"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(JoinDroppedPaths(row.paths), row.list);
    const std::vector<std::string_view> split = SplitDroppedFileList(row.list);
    // Splitting gives views, which are copied into strings to compare with the paths. Each row
    // thus checks both directions, and the first one fixes that an empty text means no path, not
    // one empty path.
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), row.paths);
  }
}

// Each line feed separates two segments, even at the start or end of the text: the two in "a\n\nb"
// give three segments, the middle one empty. Dropping the empty ones is left to the walk over the
// paths.
TEST(DroppedFileList, EmptySegmentsAreKeptBySplitting) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"\n", {"", ""}},
      {"a\n", {"a", ""}},
      {"\na", {"", "a"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const auto& [list, segments] : rows) {
    SCOPED_TRACE(::testing::PrintToString(list));
    const std::vector<std::string_view> split = SplitDroppedFileList(list);
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), segments);
  }
}

// What ForEachDroppedPath did, in order: "?" for an overwrite query,
// "convert <path> <flag>" for a conversion.
std::vector<std::string> g_calls;
std::vector<bool> g_answers;  // the checkbox state at each successive query

bool ScriptedQuery() {
  g_calls.push_back("?");
  // front() must not be called on an empty vector, so a script that has run out answers false. The
  // query is logged before that, so one too many still shows in g_calls.
  const bool answer = g_answers.empty() ? false : g_answers.front();
  if (!g_answers.empty()) g_answers.erase(g_answers.begin());
  return answer;
}

// Writes to the same log as the query, so that the order of queries and conversions can be
// compared, not just their number.
void RecordingConverter(const std::string& path, bool overwrite) {
  g_calls.push_back("convert " + path + (overwrite ? " overwrite" : " tilde"));
}

TEST(ForEachDroppedPath, AsksOnceJustBeforeEachNonEmptyPath) {
  struct Row {
    const char* why;
    std::string list;
    std::vector<bool> answers;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"empty list: no query, no conversion", "", {}, {}},
      {"one path", "/a", {true}, {"?", "convert /a overwrite"}},
      {"the state is read anew for every file",
       "/a\n/b\n/c",
       {false, true, false},
       {"?", "convert /a tilde", "?", "convert /b overwrite", "?", "convert /c tilde"}},
      {"empty segments are skipped without a query",
       "\n/a\n\n/b\n",
       {true, true},
       {"?", "convert /a overwrite", "?", "convert /b overwrite"}},
      {"only line feeds", "\n\n", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    g_calls.clear();
    // Both globals outlive a row; without this reset, calls logged by one row would count against
    // the next.
    g_answers = row.answers;
    ForEachDroppedPath(row.list, ScriptedQuery, RecordingConverter);
    // Comparing the whole log pins the interleaving: a walk that asked for both states first would
    // log "?", "?" before the first conversion and fail.
    EXPECT_EQ(g_calls, row.calls);
  }
}

bool NeverOverwrite() { return false; }

TEST(ProcessDroppedFiles, EachFileTakesTheCheckboxStateOfItsOwnMoment) {
  // The real batch, not a recording: a file converted with the state asked
  // for another one would show in where its result went.
  const test_support::ScratchFolder folder;
  const std::vector<std::string> paths{folder.Write("a.html", "a<script>1</script>"),
                                       "",
                                       folder.Write("b.html", "b<script>2</script>"),
                                       folder.Write("c.html", "c<script>3</script>")};
  g_calls.clear();
  // Three answers serve four paths, because the empty one must not take any. If it did, it would
  // use up the true meant for b.html, whose result would then go to "~b.html".
  g_answers = {false, true, false};

  ProcessDroppedFiles(JoinDroppedPaths(paths), ScriptedQuery);

  EXPECT_EQ(g_calls, (std::vector<std::string>{"?", "?", "?"}));
  // A false answer leaves the source as it was and puts the result in the "~" file; the true one
  // for b.html rewrites it in place and makes no "~" file.
  EXPECT_EQ(folder.Read("~a.html"), "a");
  EXPECT_EQ(folder.Read("a.html"), "a<script>1</script>");
  EXPECT_EQ(folder.Read("b.html"), "b");
  EXPECT_FALSE(folder.Exists("~b.html"));
  EXPECT_EQ(folder.Read("~c.html"), "c");
  EXPECT_EQ(folder.Read("c.html"), "c<script>3</script>");
}

// A page and a "~" file already there, with different content: what a
// file of the drop was converted from shows in its result.
constexpr char kPage[] = "page<script>1</script>";
constexpr char kOldTilde[] = "old<script>2</script>";

TEST(ProcessDroppedFiles, FilesThatShareAFileGiveTheResultsOfConvertingThemOneByOne) {
  // The files of a drop are converted side by side; those that touch a
  // common file must still give what converting them one by one in drop
  // order gives. Each case is dropped many times over in one drop, each
  // copy in a folder of its own, so that they are converted side by side.
  struct File {
    const char* name;
    const char* content;
  };
  struct Step {
    const char* name;
    bool overwrite;
  };
  struct Row {
    const char* why;
    std::vector<File> before;
    std::vector<Step> drop;
    std::vector<File> after;
  };
  // In the first row a.html turns "~a.html" into "page" before that file is converted itself, so
  // "~~a.html" is "page" too. In the second row the old "~a.html" goes first and "~~a.html" is
  // "old". In the third the rewritten "~a.html" must not land after the page's result, or "old"
  // would stand there.
  const Row rows[] = {
      {"a page, then its \"~\" file",
       {{"a.html", kPage}, {"~a.html", kOldTilde}},
       {{"a.html", false}, {"~a.html", false}},
       {{"a.html", kPage}, {"~a.html", "page"}, {"~~a.html", "page"}}},
      {"a \"~\" file, then its page",
       {{"a.html", kPage}, {"~a.html", kOldTilde}},
       {{"~a.html", false}, {"a.html", false}},
       {{"a.html", kPage}, {"~a.html", "page"}, {"~~a.html", "old"}}},
      {"a \"~\" file rewritten, then its page",
       {{"a.html", kPage}, {"~a.html", kOldTilde}},
       {{"~a.html", true}, {"a.html", false}},
       {{"a.html", kPage}, {"~a.html", "page"}}},
  };
  // With three rows of two steps each, 40 copies make one drop of 240 paths.
  constexpr int kCopies = 40;
  const test_support::ScratchFolder folder;
  std::vector<std::string> paths;
  g_answers.clear();
  for (int copy = 0; copy < kCopies; ++copy) {
    for (std::size_t r = 0; r < std::size(rows); ++r) {
      // A folder such as "r0c7/" for each row and copy lets only the files of one case touch each
      // other, so cases cannot disturb one another's results.
      const std::string sub = "r" + std::to_string(r) + "c" + std::to_string(copy) + "/";
      std::filesystem::create_directory(folder.path() / sub);
      for (const File& file : rows[r].before) folder.Write(sub + file.name, file.content);
      for (const Step& step : rows[r].drop) {
        paths.push_back(folder.File(sub + step.name));
        // Pushed together with its path: the queries come in drop order, so the nth answer belongs
        // to the nth path as long as no path is empty.
        g_answers.push_back(step.overwrite);
      }
    }
  }
  g_calls.clear();

  ProcessDroppedFiles(JoinDroppedPaths(paths), ScriptedQuery);

  // One query per path; any other number would mean that answers and paths had gone out of step.
  EXPECT_EQ(g_calls.size(), paths.size());
  for (int copy = 0; copy < kCopies; ++copy) {
    for (std::size_t r = 0; r < std::size(rows); ++r) {
      SCOPED_TRACE(std::string(rows[r].why) + ", copy " + std::to_string(copy));
      const std::string sub = "r" + std::to_string(r) + "c" + std::to_string(copy) + "/";
      for (const File& file : rows[r].after) {
        // Read gives an empty text for a file that is not there, and no expected content is empty,
        // so a result that was never written fails here as well.
        EXPECT_EQ(folder.Read(sub + file.name), file.content) << file.name;
      }
    }
  }
}

TEST(ProcessDroppedFiles, AFileThatCannotBeConvertedDoesNotStopTheBatch) {
  const test_support::ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "a folder");
  // The two failing paths, one without a file and one naming a folder, stand between good ones, so
  // "~last.html" can only appear if the batch went on past both.
  const std::vector<std::string> paths{folder.Write("first.html", "1<script>x</script>"),
                                       folder.File("missing.html"),
                                       folder.File("a folder"),
                                       folder.Write("last.html", "3<SCRIPT>y</SCRIPT>")};

  ProcessDroppedFiles(JoinDroppedPaths(paths), NeverOverwrite);

  EXPECT_EQ(folder.Read("~first.html"), "1");
  EXPECT_EQ(folder.Read("~last.html"), "3");
  // A failed path must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(folder.Exists("~missing.html"));
  EXPECT_FALSE(folder.Exists("~a folder"));
}

}  // namespace
}  // namespace pagewash
