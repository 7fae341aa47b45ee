// pagewash-cli's walk on Windows: folders whose names Win32's path rules
// would change or take for devices are listed, walked and converted as the
// entries they are, and names reach the core in its one UTF-16 form.

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/args/cli_options.h"
#include "app/cli/walk/folder_listing.h"
#include "app/cli/walk/path_walk.h"
#include "app/cli/run_cli.h"
#include "core/text/path.h"
#include "tests/win32/wide_files.h"

namespace pagewash {
namespace {

using testing::Get;
using testing::NamesIn;
using testing::Narrow;
using testing::Put;
using testing::WideFolder;

const char kPage[] = "a<script>x</script>b";
const char kStripped[] = "ab";

bool MakeFolder(const std::wstring& path) {
  return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != 0;
}

// Names that a plain Win32 path would strip ("dir.", "trail ") or turn
// into a device ("con", "nul"), beside "dir", which the first would become.
const wchar_t* const kFolderNames[] = {L"dir.", L"dir", L"trail ", L"con", L"nul"};

TEST(CliFolderListingTest, ListsEveryNameAsItStands) {
  WideFolder root;
  for (const wchar_t* name : kFolderNames) ASSERT_TRUE(MakeFolder(root.path() + L"\\" + name));
  Put(root.path() + L"\\page.html.", kPage);

  std::vector<cli::FolderEntry> entries;
  cli::FolderError error;
  cli::FolderHandle handle;
  ASSERT_TRUE(cli::OpenWalkRoot(Narrow(root.path()), handle, error)) << error.code;
  ASSERT_TRUE(cli::ListFolder(handle, Narrow(root.path()), entries, error)) << error.code;
  std::set<std::pair<std::string, cli::EntryType>> listed;
  for (const cli::FolderEntry& entry : entries) listed.insert({entry.name, entry.type});
  const std::set<std::pair<std::string, cli::EntryType>> expected{
      {"dir.", cli::EntryType::kFolder},  {"dir", cli::EntryType::kFolder},
      {"trail ", cli::EntryType::kFolder}, {"con", cli::EntryType::kFolder},
      {"nul", cli::EntryType::kFolder},   {"page.html.", cli::EntryType::kFile}};
  EXPECT_EQ(listed, expected);

  // Each opened both by its path and relative to its parent: each is
  // empty, and readable.
  for (const wchar_t* name : kFolderNames) {
    const std::string folder = path::Join(Narrow(root.path()), Narrow(name));
    SCOPED_TRACE(folder);
    EXPECT_TRUE(cli::IsFolder(folder));
    cli::FolderHandle by_path, relative;
    ASSERT_TRUE(cli::OpenWalkRoot(folder, by_path, error)) << error.code;
    ASSERT_TRUE(cli::OpenSubfolder(handle, Narrow(root.path()), Narrow(name), 0, relative, error))
        << error.code;
    for (const cli::FolderHandle& opened : {by_path, relative}) {
      entries.clear();
      EXPECT_TRUE(cli::ListFolder(opened, folder, entries, error)) << error.code;
      EXPECT_TRUE(entries.empty());
    }
  }
  EXPECT_FALSE(cli::IsFolder(path::Join(Narrow(root.path()), "page.html.")));
  // What is not a folder, or not there, is no folder there: the walk's
  // "swapped since it was listed" branch takes these.
  for (const char* name : {"page.html.", "gone"}) {
    SCOPED_TRACE(name);
    cli::FolderHandle opened;
    error = cli::FolderError();
    EXPECT_FALSE(cli::OpenSubfolder(handle, Narrow(root.path()), name, 0, opened, error));
    EXPECT_EQ(error.failure, cli::FolderFailure::kNoFolderThere) << error.code;
    error = cli::FolderError();
    EXPECT_FALSE(cli::OpenWalkRoot(path::Join(Narrow(root.path()), name), opened, error));
  }
}

struct Seen {
  cli::WalkStepKind kind;
  std::string name;  // the path's last component
  std::string reason;
  bool has_folder;
  friend bool operator==(const Seen& a, const Seen& b) {
    return a.kind == b.kind && a.name == b.name && a.reason == b.reason &&
           a.has_folder == b.has_folder;
  }
  friend void PrintTo(const Seen& seen, std::ostream* out) {
    *out << static_cast<int>(seen.kind) << ' ' << seen.name << " (" << seen.reason << ')'
         << (seen.has_folder ? " in its folder" : "");
  }
};

// The tree changed after "sub"'s parent was listed, before "sub" is opened:
// the walk hands on what stands there now, and never reports a folder that
// went away as one it cannot read.
TEST(CliWalkTest, AFolderGoneOrReplacedSinceItWasListedIsNoUnreadableFolder) {
  enum class Then { kNothing, kFile, kOtherFolder };
  const struct {
    const char* what;
    Then put;  // what stands at "sub" afterwards
    std::vector<Seen> expected;
  } cases[] = {
      {"removed", Then::kNothing,
       {{cli::WalkStepKind::kFile, "a.html", "", true},
        {cli::WalkStepKind::kFile, "z.html", "", true}}},
      {"replaced by a file", Then::kFile,
       {{cli::WalkStepKind::kFile, "a.html", "", true},
        {cli::WalkStepKind::kPassedOver, "sub", "no longer a folder", false},
        {cli::WalkStepKind::kFile, "z.html", "", true}}},
      // Another folder, as a link followed anyway would give (Wine follows
      // a Unix link at the name): not the folder listed, so not walked.
      {"replaced by another folder", Then::kOtherFolder,
       {{cli::WalkStepKind::kFile, "a.html", "", true},
        {cli::WalkStepKind::kUnreadableFolder, "sub", "", false},
        {cli::WalkStepKind::kFile, "z.html", "", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WideFolder root;
    Put(root.path() + L"\\a.html", kPage);
    ASSERT_TRUE(MakeFolder(root.path() + L"\\sub"));
    Put(root.path() + L"\\sub\\in.html", kPage);
    Put(root.path() + L"\\z.html", kPage);
    // Outside the tree walked, for the folder moved in.
    WideFolder elsewhere;
    Put(elsewhere.path() + L"\\outside.html", kPage);
    cli::WalkControls controls;
    std::string problem;
    ASSERT_TRUE(cli::MakeWalkControls(cli::CliOptions{}, controls, problem));
    std::vector<Seen> seen;
    cli::WalkFolder(Narrow(root.path()), controls, [&](cli::WalkStep&& step) {
      seen.push_back({step.kind, path::FileNameOf(step.path), step.reason ? step.reason : "",
                      step.folder != nullptr});
      if (seen.back().name == "a.html") {
        const std::wstring sub = L"\\\\?\\" + root.path() + L"\\sub";
        EXPECT_TRUE(DeleteFileW((sub + L"\\in.html").c_str()));
        EXPECT_TRUE(RemoveDirectoryW(sub.c_str())) << GetLastError();
        if (c.put == Then::kFile) Put(root.path() + L"\\sub", "a file now");
        if (c.put == Then::kOtherFolder) {
          EXPECT_TRUE(MoveFileExW((L"\\\\?\\" + elsewhere.path()).c_str(), sub.c_str(), 0))
              << GetLastError();
        }
      }
      return true;
    });
    EXPECT_EQ(seen, c.expected);
  }
}

// Each folder of kFolderNames under `root` with a page of its own, so that
// one converted in the wrong folder shows.
void MakeFolders(const WideFolder& root) {
  for (const wchar_t* name : kFolderNames) {
    ASSERT_TRUE(MakeFolder(root.path() + L"\\" + name));
    Put(root.path() + L"\\" + name + L"\\page.html", kPage + Narrow(name));
  }
}

TEST(CliWalkTest, ConvertsInFoldersNamedAsWin32WouldChangeThem) {
  // The folders met in the walk of their parent, and each named itself as
  // the folder to walk.
  const std::pair<bool, bool> runs[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& [named, overwrite] : runs) {
    SCOPED_TRACE(std::string(overwrite ? "-w" : "~ files") + (named ? ", named" : ", met"));
    WideFolder root;
    MakeFolders(root);
    std::vector<std::string> args{"-q", "-r"};
    if (overwrite) args.insert(args.begin(), "-w");
    if (named) {
      for (const wchar_t* name : kFolderNames) {
        args.push_back(path::Join(Narrow(root.path()), Narrow(name)));
      }
    } else {
      args.push_back(Narrow(root.path()));
    }
    EXPECT_EQ(cli::RunCli(args), 0);
    for (const wchar_t* name : kFolderNames) {
      SCOPED_TRACE(Narrow(name));
      const std::wstring folder = root.path() + L"\\" + name;
      const std::string input = kPage + Narrow(name), output = kStripped + Narrow(name);
      if (overwrite) {
        EXPECT_EQ(NamesIn(folder), std::set<std::wstring>{L"page.html"});
        EXPECT_EQ(Get(folder + L"\\page.html"), std::optional<std::string>(output));
      } else {
        EXPECT_EQ(NamesIn(folder), (std::set<std::wstring>{L"page.html", L"~page.html"}));
        EXPECT_EQ(Get(folder + L"\\page.html"), std::optional<std::string>(input));
        EXPECT_EQ(Get(folder + L"\\~page.html"), std::optional<std::string>(output));
      }
    }
  }
}

TEST(CliWalkTest, ConvertsInAFolderWithAnUnpairedSurrogateInItsName) {
  WideFolder root;
  const std::wstring name = std::wstring(L"lone ") + wchar_t{0xD800};
  if (!MakeFolder(root.path() + L"\\" + name)) {
    GTEST_SKIP() << "this file system takes no unpaired surrogate in a name (Wine's does not)";
  }
  const std::wstring page = std::wstring(L"page ") + wchar_t{0xDC00} + L".html";
  Put(root.path() + L"\\" + name + L"\\" + page, kPage);
  EXPECT_EQ(cli::RunCli({"-q", "-r", Narrow(root.path())}), 0);
  EXPECT_EQ(Get(root.path() + L"\\" + name + L"\\~" + page),
            std::optional<std::string>(kStripped));
}

// The program itself, for what its entry point does with the arguments.
std::wstring CliProgram() {
  std::wstring path = testing::Wide(PAGEWASH_CLI_PROGRAM);
  // Built on this machine's file system, run under Wine: its Z: drive.
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

// Runs the program with `arguments` (already quoted) in `folder`; its exit
// code, or -1 when it could not be started.
int RunProgram(const std::wstring& arguments, const std::wstring& folder) {
  std::wstring command = L"\"" + CliProgram() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, folder.c_str(), &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(CliArgumentsTest, ANameWithAnUnpairedSurrogateReachesTheCore) {
  WideFolder folder;
  const std::wstring name = std::wstring(L"lone ") + wchar_t{0xD800} + L".html";
  const HANDLE file = CreateFileW((L"\\\\?\\" + folder.path() + L"\\" + name).c_str(),
                                  GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  const bool made = file != INVALID_HANDLE_VALUE;
  if (made) {
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(file, kPage, sizeof kPage - 1, &put, nullptr));
    CloseHandle(file);
  }
  // Converted where the file system takes the name; where it does not
  // (Wine), the core looks for it and reports it missing (exit 1), which
  // an entry point that refused the argument (exit 2) would never reach.
  const int code = RunProgram(L"-q \"" + name + L"\"", folder.path());
  ASSERT_NE(code, -1) << "not started: " << GetLastError();
  if (made) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Get(folder.path() + L"\\~" + name), std::optional<std::string>(kStripped));
  } else {
    EXPECT_EQ(code, 1);
  }
}

}  // namespace
}  // namespace pagewash
