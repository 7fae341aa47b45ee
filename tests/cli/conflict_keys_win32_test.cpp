// Which conversions of a run must wait for each other on Windows: those
// that touch a common file share a key, whether they name it in one case or
// another, as its "~" output or as an input; others none.

#include "app/cli/runner/conflict_keys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/runner/parallel_runner.h"

#include "core/output_path.h"
#include "tests/support/conversion_gate.h"
#include "tests/support/runner_calls.h"
#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

using test_support::ConversionGate;
using test_support::GatedConversion;
using test_support::open_gate;
using test_support::ScratchFolder;
using test_support::WaitFor;

bool ShareAKey(const ConversionKeys& a, const ConversionKeys& b) {
  return std::any_of(a.keys.begin(), a.keys.end(), [&](const ConflictKey& key) {
    return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end();
  });
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(ConflictKeysWin32, ConversionsThatTouchOneFileShareAKey) {
  ScratchFolder folder;
  folder.Write("a.html", "a");
  folder.Write("c.html", "c");
  folder.Write("~a.html", "earlier");
  const auto with_tilde = [&](const std::string& name) {
    FolderIdentities folders;
    return KeysFor(folder.File(name), OutputPathFor(folder.File(name), false), folders);
  };
  const auto rewritten = [&](const std::string& name) {
    FolderIdentities folders;
    return KeysFor(folder.File(name), folder.File(name), folders);
  };
  // The whole path in upper case: the folder's name as well as the file's.
  const auto upper = [&](const std::string& name) {
    FolderIdentities folders;
    const std::string path = Upper(folder.File(name));
    return KeysFor(path, OutputPathFor(path, false), folders);
  };
  const struct {
    const char* why;
    ConversionKeys first, second;
    bool shared;
  } rows[] = {
      {"the input's name in upper case", with_tilde("a.html"), upper("a.html"), true},
      {"its name in mixed case, rewritten", rewritten("a.html"), rewritten("A.Html"), true},
      {"a name in another case that names no file yet", with_tilde("new.html"),
       upper("new.html"), true},
      {"the input's \"~\" file given as an input too", with_tilde("a.html"),
       rewritten("~a.html"), true},
      {"the same, in the other order", rewritten("~a.html"), with_tilde("a.html"), true},
      {"the \"~\" file given in upper case", with_tilde("a.html"), rewritten("~A.HTML"), true},
      {"a \"~\" output that does not exist yet, and a later input of that name",
       with_tilde("new.html"), with_tilde("~new.html"), true},
      {"two unrelated files", with_tilde("a.html"), with_tilde("c.html"), false},
      {"two unrelated files, rewritten", rewritten("a.html"), rewritten("c.html"), false},
      {"names that differ in more than case", with_tilde("a.html"), with_tilde("a.htm"),
       false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ShareAKey(row.first, row.second), row.shared) << row.why;
  }
}

// A walked file gets the keys its path gives: its "~" output's among them,
// so that the "~" file met later in the walk, or named, waits for it.
TEST(ConflictKeysWin32, AWalkedFileHasTheKeysOfItsPath) {
  ScratchFolder folder;
  CreateDirectoryW((folder.path() / "d").c_str(), nullptr);
  folder.Write("d/a.html", "ab");
  const std::string path = folder.File("d/a.html");
  const std::size_t name_start = path.size() - std::string("a.html").size();
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "rewritten" : "\"~\" file");
    FolderIdentities by_path, by_folder, of_tilde;
    ConversionKeys expected = KeysFor(path, OutputPathFor(path, overwrite), by_path);
    ConversionKeys walked = KeysInFolder(nullptr, path, name_start, overwrite, by_folder);
    std::sort(expected.keys.begin(), expected.keys.end());
    std::sort(walked.keys.begin(), walked.keys.end());
    EXPECT_EQ(walked.keys, expected.keys);
    EXPECT_EQ(walked.input_size, 2);
    const std::string tilde = folder.File("d/~a.html");
    EXPECT_EQ(ShareAKey(walked, KeysFor(tilde, tilde, of_tilde)), !overwrite);
  }
}

// The runner given these keys: while the first conversion of a file is
// under way, a second one of that file waits, and unrelated files added
// after it start on the free worker. No waiting for a moment: once every
// unrelated file has started, the second one, ready before them in input
// order, would have started too had it been free to.
TEST(ConflictKeysWin32, ConversionsOfOneFileRunOneAfterTheOther) {
  ScratchFolder folder;
  CreateDirectoryW((folder.path() / "d").c_str(), nullptr);
  folder.Write("d/a.html", "a");
  folder.Write("d/~a.html", "earlier");
  const std::string path = folder.File("d/a.html");
  const std::string tilde = folder.File("d/~a.html");
  FolderIdentities folders;
  const struct {
    const char* why;
    ConversionKeys first, second;
  } rows[] = {
      {"the name in upper case", KeysFor(path, OutputPathFor(path, false), folders),
       KeysFor(Upper(path), OutputPathFor(Upper(path), false), folders)},
      {"its \"~\" output given as an input", KeysFor(path, tilde, folders),
       KeysFor(tilde, tilde, folders)},
      {"a walked file and its \"~\" output given as an input",
       KeysInFolder(nullptr, path, path.size() - std::string("a.html").size(), false, folders),
       KeysFor(tilde, tilde, folders)},
  };
  // Enough unrelated files that a sleeping worker is woken for them while
  // the other one is busy.
  const std::size_t unrelated = ParallelRunner::kWakeFor + 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ConversionGate seen;
    open_gate = &seen;
    {
      ParallelRunner runner(2, ConversionOptions{}, GatedConversion, 1 << 20);
      std::vector<Addition> additions;
      additions.push_back(Addition{FileJob{"first", nullptr, 0}, row.first.keys, 1});
      ASSERT_TRUE(runner.AddAll(additions));
      // Alone, so that it is a turn of its own.
      EXPECT_TRUE(WaitFor([] { return open_gate->StartedNamed("first") == 1; }));
      open_gate->LetGo("second");
      additions.push_back(Addition{FileJob{"second", nullptr, 0}, row.second.keys, 1});
      for (std::size_t i = 0; i < unrelated; ++i) {
        const std::string name = "other" + std::to_string(i);
        open_gate->LetGo(name);
        additions.push_back(
            Addition{FileJob{name, nullptr, 0}, {HashedKey(KeyKind::kName, name)}, 1});
      }
      EXPECT_TRUE(runner.AddAll(additions));
      runner.Close();
      EXPECT_TRUE(WaitFor([&] { return open_gate->StartedNamed("other") == unrelated; }));
      EXPECT_EQ(open_gate->StartedNamed("second"), 0u);
      open_gate->LetGo("first");
      std::vector<std::string> reported;
      Report report;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      for (auto next = ParallelRunner::Next::kTimeout;
           next != ParallelRunner::Next::kEnd && std::chrono::steady_clock::now() < deadline;) {
        next = test_support::WaitNext(runner, std::chrono::milliseconds(50), report);
        if (next == ParallelRunner::Next::kReport) reported.push_back(report.path);
      }
      EXPECT_EQ(reported.size(), unrelated + 2);
    }
    open_gate = nullptr;
  }
}

}  // namespace
}  // namespace pagewash::cli
