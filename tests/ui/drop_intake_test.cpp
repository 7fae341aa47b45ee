#include "ui/drop_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace pagewash {
namespace {

TEST(DropAcceptance, CopyOnlyForAFileListWhoseSourcePermitsCopy) {
  for (unsigned permitted = 0; permitted < 8; ++permitted) {
    for (bool offers_list : {false, true}) {
      SCOPED_TRACE("permitted " + std::to_string(permitted) + (offers_list ? " with" : " without") +
                   " a file list");
      const bool copy_permitted = (permitted & kDropEffectCopy) != 0;
      const bool accepted = AcceptsDrag(offers_list, permitted);
      EXPECT_EQ(accepted, offers_list && copy_permitted);
      EXPECT_EQ(DropEffectFor(accepted, permitted),
                accepted ? kDropEffectCopy : kDropEffectNone);
    }
  }
}

TEST(DropAcceptance, AnAcceptedDragShowsNothingOnceCopyIsWithdrawn) {
  // The effect is worked out anew from the permitted effects of each moment.
  EXPECT_EQ(DropEffectFor(true, kDropEffectMove), kDropEffectNone);
  EXPECT_EQ(DropEffectFor(true, kDropEffectMove | kDropEffectCopy), kDropEffectCopy);
  EXPECT_EQ(DropEffectFor(false, kDropEffectCopy), kDropEffectNone);
}

TEST(DroppedFileList, JoinsAndSplitsAtSingleLineFeeds) {
  struct Row {
    const char* why;
    std::vector<std::string> paths;
    std::string list;
  };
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
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), row.paths);
  }
}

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

// What ProcessDroppedFiles did, in order: "?" for an overwrite query,
// "convert <path> <flag>" for a conversion.
std::vector<std::string> g_calls;
std::vector<bool> g_answers;  // the checkbox state at each successive query

bool ScriptedQuery() {
  g_calls.push_back("?");
  const bool answer = g_answers.empty() ? false : g_answers.front();
  if (!g_answers.empty()) g_answers.erase(g_answers.begin());
  return answer;
}

void RecordingConverter(const std::string& path, bool overwrite) {
  g_calls.push_back("convert " + path + (overwrite ? " overwrite" : " tilde"));
}

TEST(ProcessDroppedFiles, AsksOnceJustBeforeEachNonEmptyPath) {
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
    g_answers = row.answers;
    ProcessDroppedFiles(row.list, ScriptedQuery, RecordingConverter);
    EXPECT_EQ(g_calls, row.calls);
  }
}

bool NeverOverwrite() { return false; }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProcessDroppedFiles, AFileThatCannotBeConvertedDoesNotStopTheBatch) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "pagewash-intake-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "a folder");
  std::ofstream(folder / "first.html", std::ios::binary) << "1<script>x</script>";
  std::ofstream(folder / "last.html", std::ios::binary) << "3<SCRIPT>y</SCRIPT>";
  const std::vector<std::string> paths{(folder / "first.html").string(),
                                       (folder / "missing.html").string(),
                                       (folder / "a folder").string(),
                                       (folder / "last.html").string()};

  ProcessDroppedFiles(JoinDroppedPaths(paths), NeverOverwrite);

  EXPECT_EQ(ReadFile(folder / "~first.html"), "1");
  EXPECT_EQ(ReadFile(folder / "~last.html"), "3");
  EXPECT_FALSE(std::filesystem::exists(folder / "~missing.html"));
  EXPECT_FALSE(std::filesystem::exists(folder / "~a folder"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pagewash
