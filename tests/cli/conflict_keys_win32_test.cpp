// Which conversions of a run must wait for each other on Windows: those
// that touch a common file share a key, whether they name it in one case or
// another, as its "~" output or as an input; others none.

#include "app/cli/runner/conflict_keys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/output_path.h"
#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

using test_support::ScratchFolder;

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

}  // namespace
}  // namespace pagewash::cli
