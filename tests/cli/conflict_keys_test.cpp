// Which conversions of a run must wait for each other: those that touch a
// common file share a key, whatever names they reach it by; others none.

#include "app/cli/runner/conflict_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/files/file_records.h"
#include "tests/support/scratch_folder.h"

namespace pagewash::cli {
namespace {

using test_support::ScratchFolder;

// True as soon as one key of `a` also occurs in `b`. The order of the keys plays no part, and an
// empty list shares nothing.
bool ShareAKey(const ConversionKeys& a, const ConversionKeys& b) {
  return std::any_of(a.keys.begin(), a.keys.end(), [&](const ConflictKey& key) {
    return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end();
  });
}

TEST(ConflictKeys, ConversionsThatTouchOneFileShareAKey) {
  ScratchFolder folder;
  folder.Write("a.html", "a");
  folder.Write("c.html", "c");
  folder.Write("~a.html", "earlier");
  // A second name for the same file, with no text in common with "a.html", so comparing paths
  // could not tie the two together.
  std::filesystem::create_hard_link(folder.path() / "a.html", folder.path() / "b.html");
  // The target is relative, so it is resolved from the link's own folder, not from the directory
  // the test runs in.
  std::filesystem::create_symlink("a.html", folder.path() / "link.html");
  const auto with_tilde = [&](const std::string& name) {
    // Fresh for each call, so two conversions have to arrive at equal keys without a common
    // `FolderIdentities`.
    FolderIdentities folders;
    return KeysFor(folder.File(name), folder.File("~" + name), folders);
  };
  const auto rewritten = [&](const std::string& name) {
    FolderIdentities folders;
    return KeysFor(folder.File(name), folder.File(name), folders);
  };
  // Neither "new.html" nor "~new.html" is on disk. The first conversion of that row writes
  // "~new.html" and the second reads it (and writes "~~new.html"), so their common key cannot come
  // from an existing file.
  const struct {
    const char* why;
    ConversionKeys first, second;
    bool shared;
  } rows[] = {
      {"a hard link of the input", with_tilde("a.html"), with_tilde("b.html"), true},
      {"a hard link, rewritten", rewritten("a.html"), rewritten("b.html"), true},
      {"a link to the input", with_tilde("a.html"), with_tilde("link.html"), true},
      {"the input's \"~\" file given as an input too", with_tilde("a.html"),
       rewritten("~a.html"), true},
      {"the same, in the other order", rewritten("~a.html"), with_tilde("a.html"), true},
      {"a \"~\" output that does not exist yet, and a later input of that name",
       with_tilde("new.html"), with_tilde("~new.html"), true},
      {"one file rewritten and given its \"~\" file", rewritten("a.html"), with_tilde("a.html"),
       true},
      {"two unrelated files", with_tilde("a.html"), with_tilde("c.html"), false},
      {"two unrelated files, rewritten", rewritten("a.html"), rewritten("c.html"), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ShareAKey(row.first, row.second), row.shared) << row.why;
  }
}

// A walked file, keyed relative to its open folder, gets the keys that its
// path gives.
TEST(ConflictKeys, AWalkedFileHasTheKeysOfItsPath) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "d");
  folder.Write("d/a.html", "a");
  const std::string path = folder.File("d/a.html");
  // Index in `path` where the last name begins: its length less the 6 bytes of "a.html".
  const std::size_t name_start = path.size() - std::string("a.html").size();
  const FolderHandle open_folder = std::make_shared<const file_io::File>(
      ::open(folder.File("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Stops here if the open failed, since the keys below are taken relative to this folder.
  ASSERT_TRUE(open_folder->IsOpen());
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "rewritten" : "\"~\" file");
    // One for each way of keying, so neither can lean on what the other has stored.
    FolderIdentities by_path, by_folder;
    ConversionKeys expected =
        KeysFor(path, overwrite ? path : folder.File("d/~a.html"), by_path);
    ConversionKeys walked = KeysInFolder(open_folder, path, name_start, overwrite, by_folder);
    // Vectors compare element by element, so both are sorted first: the order may differ, but a
    // missing, extra or repeated key still fails.
    std::sort(expected.keys.begin(), expected.keys.end());
    std::sort(walked.keys.begin(), walked.keys.end());
    EXPECT_EQ(walked.keys, expected.keys);
    EXPECT_EQ(walked.input_size, 1);
  }
}

}  // namespace
}  // namespace pagewash::cli
