/*
 * Runs RunMainWindow to its end on the scripted toolkit and checks the log of calls, the files
 * left in a scratch folder, or both. Each test first loads a Script with Reset, because the log
 * and the events are shared state. The toolkit is faked but the conversion is real, so the paths
 * in a scripted drop must name files that exist.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/ui/fake_toolkit.h"

namespace pagewash {
namespace {

using fake_toolkit::Calls;
using fake_toolkit::Script;
using toolkit::EventKind;
using Strings = std::vector<std::string>;

// The whole log of a successful start, compared text for text. A changed caption, size or order of
// calls in the window has to be matched here.
const Strings kStartUp{
    "init",
    "open Pagewash 2.0 400x400",
    "label 0,200,400,20 Drop html here",
    "checkbox 0,0,400,20 Overwrite files",
    "tooltip If unchecked, app adds '~' to filename",
    "register",
};

Strings Concat(Strings a, const Strings& b) {
  // The first list is a copy, so kStartUp itself stays as it is for the next test.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Folder = test_support::ScratchFolder;

TEST(RunMainWindow, StartsUpInOrderAndEndsOnClose) {
  // The values follow the member order of Script: init succeeds, window opens, checkbox created,
  // events, checkbox answers.
  fake_toolkit::Reset(Script{true, true, true, {{EventKind::kClose, ""}}, {}});
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(Calls(), Concat(kStartUp, {"wait", "release"}));
}

TEST(RunMainWindow, IgnoresEveryOtherEvent) {
  fake_toolkit::Reset(Script{
      true, true, true, {{EventKind::kOther, ""}, {EventKind::kOther, ""}, {EventKind::kClose, ""}}, {}});
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(Calls(), Concat(kStartUp, {"wait", "wait", "wait", "release"}));
}

TEST(RunMainWindow, AFailedStartShowsNothingAndStillReleases) {
  fake_toolkit::Reset(Script{true, false, true, {}, {}});
  // The result is 0 after a failed start too, so only the log tells the cases apart: no gadget is
  // made and no event is awaited, yet "release" is still called.
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(Calls(), (Strings{"init", "open Pagewash 2.0 400x400", "release"}));

  fake_toolkit::Reset(Script{false, true, true, {}, {}});
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(Calls(), (Strings{"init", "release"}));
}

TEST(RunMainWindow, EachDropIsReadThenConvertedFileByFileBeforeTheNextWait) {
  const Folder folder;
  const std::string a = folder.Write("a.html", "a<script>1</script>");
  const std::string b = folder.Write("b.html", "b<script>2</script>");
  const std::string c = folder.Write("c.html", "c<script>3</script>");
  // First drop: a unchecked, b checked. Second drop: c unchecked.
  fake_toolkit::Reset(Script{true,
                             true,
                             true,
                             {{EventKind::kWindowDrop, a + "\n" + b},
                              {EventKind::kOther, ""},
                              {EventKind::kWindowDrop, c},
                              {EventKind::kClose, ""}},
                             {false, true, false}});
  EXPECT_EQ(RunMainWindow(), 0);
  // Four events give four waits. Both queries of the first drop come before the second wait, and
  // the kOther event adds nothing but its own wait.
  EXPECT_EQ(Calls(), Concat(kStartUp, {"wait", "read list", "query", "query", "wait", "wait",
                                       "read list", "query", "wait", "release"}));
  EXPECT_EQ(folder.Read("~a.html"), "a");
  EXPECT_EQ(folder.Read("b.html"), "b");
  EXPECT_FALSE(folder.Exists("~b.html"));
  EXPECT_EQ(folder.Read("~c.html"), "c");
  EXPECT_EQ(folder.Read("c.html"), "c<script>3</script>");
}

TEST(RunMainWindow, WithoutACheckboxEveryDropMakesTildeFiles) {
  const Folder folder;
  const std::string a = folder.Write("a.html", "a<script>1</script>");
  // The scripted answer is true, but with a null checkbox the query gives false before reading it.
  // Had the answer been used, a.html itself would have been overwritten.
  fake_toolkit::Reset(Script{true, true, false, {{EventKind::kWindowDrop, a}}, {true}});
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(folder.Read("~a.html"), "a");
  EXPECT_EQ(folder.Read("a.html"), "a<script>1</script>");
}

TEST(RunMainWindow, AnEmptyDropConvertsNothingAndAsksNothing) {
  fake_toolkit::Reset(Script{true, true, true, {{EventKind::kWindowDrop, ""}}, {}});
  EXPECT_EQ(RunMainWindow(), 0);
  // The empty text is still read once, but no "query" follows. The second wait finds no event left
  // and gets the close.
  EXPECT_EQ(Calls(), Concat(kStartUp, {"wait", "read list", "wait", "release"}));
}

}  // namespace
}  // namespace pagewash
