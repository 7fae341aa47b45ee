// The Windows file layer with the names and paths that Win32's own path
// rules would mangle: each file is made and looked at here through the wide
// functions on "\\?\" paths, and converted by the UTF-8 path a drop gives.

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/text/utf16.h"
#include "core/files/win32/win32_path.h"
#include "core/files/testing_hooks.h"
#include "core/files/win32/win32_security.h"
#include "tests/win32/wide_files.h"

namespace pagewash {
namespace {

using testing::Get;
using testing::NamesIn;
using testing::Narrow;
using testing::Put;
using testing::RunsUnderWine;
using testing::Wide;
using testing::WideFolder;


SkipReason Convert(const std::wstring& path, bool overwrite) {
  return ConvertFileWithOutcome(Narrow(path), ConversionOptions{overwrite, false}).skipped;
}

const char kPage[] = "a<script>x</script>b";
const char kStripped[] = "ab";

// One output's replacement, named by its path, step by step as a batch of
// one takes it, for the tests that act between the steps.
SkipReason BeginByPath(const std::wstring& output, bool overwrite, const file_io::FileFacts& input,
                       file_io::Replacement& replacement) {
  file_io::EntryAt entry;
  const SkipReason opened = file_io::OpenFolderOf(Narrow(output), entry);
  return opened != SkipReason::kNone
             ? opened
             : file_io::BeginReplacement(entry, overwrite, input, replacement);
}

SkipReason PlaceOne(file_io::Replacement& replacement) {
  file_io::Replacement* one = &replacement;
  SkipReason result = SkipReason::kNone;
  file_io::PlaceReplacements(&one, 1, &result);
  return result;
}

// ---------------------------------------------------------------------------
// Paths

TEST(ExtendedPathTest, KeepsEveryNameAndResolvesOnlyTheFolders) {
  struct Case {
    const char* why;
    const char* path;
    const wchar_t* expected;  // null: refused
  };
  const Case cases[] = {
      {"drive path", "C:\\web\\a.html", L"\\\\?\\C:\\web\\a.html"},
      {"both separators", "D:/site\\pages/a.htm", L"\\\\?\\D:\\site\\pages\\a.htm"},
      {"trailing dot kept", "C:\\web\\trail dot.html.", L"\\\\?\\C:\\web\\trail dot.html."},
      {"trailing space kept", "C:\\web\\trail space.html ", L"\\\\?\\C:\\web\\trail space.html "},
      {"device name is a plain name", "C:\\web\\nul", L"\\\\?\\C:\\web\\nul"},
      {"dot folders resolved", "C:\\web\\.\\old\\..\\a.html", L"\\\\?\\C:\\web\\a.html"},
      {"no climbing above the root", "C:\\..\\..\\a.html", L"\\\\?\\C:\\a.html"},
      {"doubled separators", "C:\\web\\\\a.html", L"\\\\?\\C:\\web\\a.html"},
      {"UNC path", "\\\\server\\share\\dir\\a.html", L"\\\\?\\UNC\\server\\share\\dir\\a.html"},
      {"UNC with forward slashes", "//server/share/a.html", L"\\\\?\\UNC\\server\\share\\a.html"},
      {"already extended", "\\\\?\\C:\\web\\a. ", L"\\\\?\\C:\\web\\a. "},
      {"Greek", "C:\\\xce\xb1\xce\xb2.html", L"\\\\?\\C:\\\x03b1\x03b2.html"},
      {"emoji", "C:\\\xf0\x9f\x98\x80.html", L"\\\\?\\C:\\\xd83d\xde00.html"},
      {"unpaired surrogate", "C:\\\xed\xa0\x80.html", L"\\\\?\\C:\\\xd800.html"},
      {"drive root", "C:\\", L"\\\\?\\C:\\"},
      {"a folder's trailing separator kept", "C:\\web\\sub\\", L"\\\\?\\C:\\web\\sub\\"},
      {"a UNC folder's trailing separator kept", "\\\\server\\share\\dir/",
       L"\\\\?\\UNC\\server\\share\\dir\\"},
      {"device namespace", "\\\\.\\PhysicalDrive0", nullptr},
      {"UNC without a share", "\\\\server", nullptr},
      {"not UTF-8", "C:\\\xff.html", nullptr},
      {"overlong UTF-8", "C:\\\xc0\xaf.html", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<std::wstring> full = file_io::ExtendedPath(c.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(full.has_value());
    } else {
      ASSERT_TRUE(full.has_value());
      EXPECT_EQ(*full, c.expected);
    }
  }
}

TEST(ExtendedPathTest, TakesARelativePathAgainstTheCurrentFolder) {
  wchar_t current[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, current);
  ASSERT_GT(length, 0u);
  std::wstring expected = L"\\\\?\\" + std::wstring(current, length);
  if (expected.back() != L'\\') expected += L'\\';
  const std::optional<std::wstring> full = file_io::ExtendedPath("sub/page.html.");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, expected + L"sub\\page.html.");
}

TEST(Utf16Test, EveryNameComesBackUnchanged) {
  const std::u16string names[] = {
      u"plain.html", u"\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.html",
      u"\u65e5\u672c\u8a9e.html", u"\U0001F600 emoji.html",
      std::u16string(1, char16_t{0xD800}) + u"lone high",
      u"lone low" + std::u16string(1, char16_t{0xDC00}),
      // A low surrogate before a high one is two unpaired units.
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
  };
  for (const std::u16string& name : names) {
    const std::string utf8 = Utf8FromUtf16(name);
    const std::optional<std::u16string> back = Utf16FromUtf8(utf8);
    ASSERT_TRUE(back.has_value()) << utf8;
    EXPECT_EQ(*back, name) << utf8;
  }
  EXPECT_EQ(Utf8FromUtf16(u"\u0101"), "\xc4\x81");  // plain UTF-8 for valid text
}

TEST(Utf16Test, RefusesBytesThatNoNameGives) {
  const char* refused[] = {
      "\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
      // A pair spelt as two three-byte patterns has a four-byte form.
      "\xed\xa0\xbd\xed\xb8\x80",
  };
  for (const char* bytes : refused) {
    EXPECT_FALSE(Utf16FromUtf8(bytes).has_value()) << ::testing::PrintToString(bytes);
  }
}

TEST(Utf16Test, ShownTextReplacesOnlyWhatNoNameGives) {
  const std::pair<std::string, std::u16string> rows[] = {
      {"plain \xc4\x81", u"plain \u0101"},
      {"a\x80" "b", u"a\uFFFDb"},               // a stray continuation byte
      {"cut \xc3", u"cut \uFFFD"},              // a sequence cut short
      {"\xc0\xaf/", u"\uFFFD\uFFFD/"},          // overlong: each byte replaced
      // A pair spelt as two patterns: the high unit stays, the low one goes.
      {"\xed\xa0\xbd\xed\xb8\x80", std::u16string{char16_t{0xD83D}, char16_t{0xFFFD}}},
      // A lone surrogate is a name's unit, not an error.
      {"\xed\xa0\x80x", std::u16string{char16_t{0xD800}, u'x'}},
  };
  for (const auto& [bytes, units] : rows) {
    EXPECT_EQ(Utf16FromUtf8Replacing(bytes), units) << ::testing::PrintToString(bytes);
  }
}

// ---------------------------------------------------------------------------
// Names that Win32's path rules or a code page would change

TEST(WindowsNamesTest, ConvertsTheNamedFileAndNeverItsLookAlike) {
  // This program carries no manifest: its 8-bit code page is the old one,
  // which has none of the names below but the ASCII ones.
  ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
  struct Case {
    const char* why;
    const char* name;   // UTF-8
    const char* decoy;  // the name Win32 or best fit would make of it; may be null
  };
  const Case cases[] = {
      {"trailing dot", "trail dot.html.", "trail dot.html"},
      {"trailing space", "trail space.html ", "trail space.html"},
      {"trailing dots and spaces", "mixed.html. .", "mixed.html"},
      {"a-macron, best fit a", "\xc4\x81-macron.html", "a-macron.html"},
      {"Greek", "\xce\xb5\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.html", nullptr},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.html", "??.html"},
      {"emoji", "\xf0\x9f\x98\x80 smile.html", "? smile.html"},
      {"device name", "nul", nullptr},
      {"device name with extension", "con.html", nullptr},
  };
  for (const bool overwrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (overwrite ? ", overwrite" : ", tilde file"));
      WideFolder folder;
      const std::wstring name = Wide(c.name);
      const std::wstring input = folder.path() + L"\\" + name;
      Put(input, kPage);
      std::set<std::wstring> names{name};
      if (c.decoy != nullptr && std::string(c.decoy).find('?') == std::string::npos) {
        Put(folder.path() + L"\\" + Wide(c.decoy), "decoy <script>x</script>");
        names.insert(Wide(c.decoy));
      }
      ASSERT_EQ(NamesIn(folder.path()), names);

      EXPECT_EQ(Convert(input, overwrite), SkipReason::kNone);
      const std::wstring output = overwrite ? input : folder.path() + L"\\~" + name;
      EXPECT_EQ(Get(output), std::optional<std::string>(kStripped));
      if (!overwrite) {
        EXPECT_EQ(Get(input), std::optional<std::string>(kPage));
        names.insert(L"~" + name);
      }
      if (c.decoy != nullptr && names.count(Wide(c.decoy)) != 0) {
        EXPECT_EQ(Get(folder.path() + L"\\" + Wide(c.decoy)),
                  std::optional<std::string>("decoy <script>x</script>"));
      }
      EXPECT_EQ(NamesIn(folder.path()), names);
    }
  }
}

TEST(WindowsNamesTest, ConvertsANameWithAnUnpairedSurrogate) {
  WideFolder folder;
  const std::wstring name = std::wstring(L"lone ") + wchar_t{0xD800} + L".html";
  const std::wstring input = folder.path() + L"\\" + name;
  const HANDLE made = CreateFileW((L"\\\\?\\" + input).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this file system takes no unpaired surrogate in a name (Wine's does not)";
  }
  CloseHandle(made);
  Put(input, kPage);
  ASSERT_EQ(NamesIn(folder.path()), std::set<std::wstring>{name});
  EXPECT_EQ(Convert(input, false), SkipReason::kNone);
  EXPECT_EQ(Get(folder.path() + L"\\~" + name), std::optional<std::string>(kStripped));
}

// ---------------------------------------------------------------------------
// Long paths and long names

// A path of exactly `length` characters in `folder`, through sub-folders
// where one name would be longer than a name may be.
std::wstring PathOfLength(const std::wstring& folder, std::size_t length) {
  std::wstring path = folder;
  while (length - path.size() > 200 + 1 + 12) {
    path += L"\\" + std::wstring(120, L'd');
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << GetLastError();
  }
  const std::size_t name_length = length - path.size() - 1;
  std::wstring name(name_length, L'n');
  if (name_length > 5) name.replace(name_length - 5, 5, L".html");
  return path + L"\\" + name;
}

TEST(LongPathTest, ConvertsAtAndBeyondMaxPathInBothModes) {
  for (const std::size_t length : {250u, 259u, 260u, 300u, 1000u}) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (overwrite ? ", overwrite" : ", tilde file"));
      WideFolder folder;
      const std::wstring input = PathOfLength(folder.path(), length);
      ASSERT_EQ(input.size(), length);
      Put(input, kPage);
      EXPECT_EQ(Convert(input, overwrite), SkipReason::kNone);
      const std::size_t name_start = input.find_last_of(L'\\') + 1;
      const std::wstring output =
          overwrite ? input : input.substr(0, name_start) + L"~" + input.substr(name_start);
      EXPECT_EQ(Get(output), std::optional<std::string>(kStripped));
      EXPECT_EQ(NamesIn(input.substr(0, name_start - 1)).size(), overwrite ? 1u : 2u);
    }
  }
}

TEST(LongPathTest, ConvertsNamesUpToTheLongestAllowed) {
  // 254 leaves room for the "~"; 255 is the longest name there is, so only
  // an overwrite can write it, and its new file needs a shorter name.
  const struct {
    std::size_t length;
    bool overwrite;
  } cases[] = {{250, false}, {250, true}, {254, false}, {255, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.overwrite ? ", overwrite" : ", tilde file"));
    WideFolder folder;
    std::wstring name(c.length - 5, L'n');
    name += L".html";
    const std::wstring input = folder.path() + L"\\" + name;
    Put(input, kPage);
    EXPECT_EQ(Convert(input, c.overwrite), SkipReason::kNone);
    EXPECT_EQ(Get(c.overwrite ? input : folder.path() + L"\\~" + name),
              std::optional<std::string>(kStripped));
    EXPECT_EQ(NamesIn(folder.path()).size(), c.overwrite ? 1u : 2u);
  }
  // A "~" name one longer than any name may be: skipped, nothing made.
  WideFolder folder;
  const std::wstring input = folder.path() + L"\\" + std::wstring(250, L'n') + L".html";
  Put(input, kPage);
  EXPECT_EQ(Convert(input, false), SkipReason::kNameTooLong);
  EXPECT_EQ(NamesIn(folder.path()).size(), 1u);
}

// ---------------------------------------------------------------------------
// Outputs that others hold open, and the new file on its way

// Another program's handle on a file, closed at the end of the scope.
struct OtherHandle {
  OtherHandle(const std::wstring& path, DWORD access, DWORD share)
      : handle(CreateFileW((L"\\\\?\\" + path).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << Narrow(path);
  }
  ~OtherHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE handle;
};

TEST(HeldOutputTest, AnOutputThatCannotBeReplacedIsSkippedLeavingNoFile) {
  struct Case {
    const char* why;
    DWORD access;
    DWORD share;
    bool replaced_on_windows;
  };
  const Case cases[] = {
      {"reader without delete sharing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"reader sharing only reading", GENERIC_READ, FILE_SHARE_READ, false},
      {"writer sharing everything", GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      // Windows renames over it; Wine renames over no file that is open.
      {"reader sharing everything", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const bool overwrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (overwrite ? ", overwrite" : ", tilde file"));
      WideFolder folder;
      const std::wstring input = folder.path() + L"\\page.html";
      const std::wstring output = overwrite ? input : folder.path() + L"\\~page.html";
      Put(input, kPage);
      if (!overwrite) Put(output, "older");
      const std::optional<std::string> before = Get(output);
      const std::set<std::wstring> names = NamesIn(folder.path());
      SkipReason outcome;
      {
        OtherHandle other(output, c.access, c.share);
        outcome = Convert(input, overwrite);
      }
      const bool replaced = c.replaced_on_windows && !RunsUnderWine();
      EXPECT_EQ(outcome, replaced ? SkipReason::kNone : SkipReason::kHeldOpen);
      EXPECT_EQ(Get(output), replaced ? std::optional<std::string>(kStripped) : before);
      EXPECT_EQ(NamesIn(folder.path()), names);
    }
  }
}

TEST(ReplacementTest, TheNewFileIsMarkedForDeletionUntilItIsPlaced) {
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed" : "dropped before placing");
    WideFolder folder;
    const std::wstring input = folder.path() + L"\\input.html";
    const std::wstring output = folder.path() + L"\\page.html";
    Put(input, kPage);
    file_io::FileFacts facts;
    {
      file_io::Input opened;
      ASSERT_EQ(file_io::OpenInput(Narrow(input), opened), SkipReason::kNone);
      facts = opened.facts;
    }
    {
      file_io::Replacement replacement;
      ASSERT_EQ(BeginByPath(output, false, facts, replacement),
                SkipReason::kNone);
      ASSERT_EQ(file_io::WriteReplacement(replacement, "new", 3), SkipReason::kNone);
      // The file is there but on its way out: nobody can open it, and a
      // process killed now leaves nothing, as its handle closes.
      std::set<std::wstring> names = NamesIn(folder.path());
      names.erase(L"input.html");
      ASSERT_EQ(names.size(), 1u);
      const std::wstring made = *names.begin();
      EXPECT_LE(made.size(), std::wstring(L"page.html").size());
      // Windows lets nobody open a file on its way out (Wine does, and
      // shows no pending deletion either; the kill tests show it there).
      const HANDLE opened = CreateFileW((L"\\\\?\\" + folder.path() + L"\\" + made).c_str(),
                                        GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD error = GetLastError();
      if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
      if (!RunsUnderWine()) {
        EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
      if (placed) {
        ASSERT_EQ(file_io::FlushReplacement(replacement), SkipReason::kNone);
        ASSERT_EQ(PlaceOne(replacement), SkipReason::kNone);
      }
    }
    const std::set<std::wstring> left =
        placed ? std::set<std::wstring>{L"input.html", L"page.html"}
               : std::set<std::wstring>{L"input.html"};
    EXPECT_EQ(NamesIn(folder.path()), left);
    if (placed) {
      EXPECT_EQ(Get(output), std::optional<std::string>("new"));
    }
  }
}

// Another file put in the input's place at a moment of the conversion.
std::wstring g_swap_from;
file_io::seam::Moment g_swap_at;

void SwapIn(file_io::seam::Moment moment, const std::string& path) {
  if (moment != g_swap_at || g_swap_from.empty()) return;
  const std::wstring input = file_io::ExtendedPath(path).value_or(L"");
  // A file of the same size and times would pass for the one looked at;
  // this one differs in size.
  EXPECT_TRUE(MoveFileExW((L"\\\\?\\" + g_swap_from).c_str(), input.c_str(),
                          MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  g_swap_from.clear();
}

TEST(ReplacementTest, AFileSwappedInForTheInputIsLeftAlone) {
  const struct {
    const char* why;
    file_io::seam::Moment moment;
  } cases[] = {
      {"between the look and the open", file_io::seam::Moment::kInputLookedAt},
      {"after the read, before the write", file_io::seam::Moment::kInputRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WideFolder folder;
    const std::wstring input = folder.path() + L"\\page.html";
    Put(input, kPage);
    Put(folder.path() + L"\\newer.html", "a newer version <script>x</script>");
    g_swap_from = folder.path() + L"\\newer.html";
    g_swap_at = c.moment;
    file_io::SetHookForTesting(SwapIn);
    const SkipReason outcome = Convert(input, true);
    file_io::SetHookForTesting(nullptr);
    EXPECT_TRUE(g_swap_from.empty()) << "the hook never ran";
    EXPECT_EQ(outcome, SkipReason::kChangedMeanwhile);
    EXPECT_EQ(Get(input), std::optional<std::string>("a newer version <script>x</script>"));
    EXPECT_EQ(NamesIn(folder.path()), std::set<std::wstring>{L"page.html"});
  }
}

TEST(ReplacementTest, ATildeNameLinkedToTheInputIsNeverWritten) {
  WideFolder folder;
  const std::wstring input = folder.path() + L"\\page.html";
  const std::wstring tilde = folder.path() + L"\\~page.html";
  Put(input, kPage);
  if (!CreateHardLinkW((L"\\\\?\\" + tilde).c_str(), (L"\\\\?\\" + input).c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here";
  }
  EXPECT_EQ(Convert(input, false), SkipReason::kInputAtOutputName);
  EXPECT_EQ(Get(input), std::optional<std::string>(kPage));
  EXPECT_EQ(Get(tilde), std::optional<std::string>(kPage));
}

// ---------------------------------------------------------------------------
// Changed while converted

// Sets the file's last-write time back a day, as for a page untouched for a
// while: a later write then moves it whatever the clock's granularity.
void AgeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  ticks.QuadPart -= 24ull * 3600 * 10000000;
  const FILETIME aged{ticks.LowPart, ticks.HighPart};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &aged));
  CloseHandle(file);
}

// Another program's write, in place, through its own handle.
void WriteInPlace(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  EXPECT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

// The file layer's steps one by one, with another program's write between
// the new file's making and its rename: the write is kept, and the new file
// goes.
TEST(ChangedMeanwhileTest, AWriteBeforeTheRenameKeepsTheWritersContent) {
  const std::string page(64, 'A');
  const struct {
    const char* what;
    bool overwrite;
    bool earlier_output;     // a "~" file stands when the conversion begins
    const char* written;     // what the other program writes, and where
    bool to_output;
  } cases[] = {
      {"-w, rewritten at the same size", true, false, nullptr, false},
      {"-w, grown", true, false, "grown", false},
      {"~ file, the earlier one rewritten", false, true, nullptr, true},
      {"~ file, made by another program meanwhile", false, false, "its own", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WideFolder folder;
    const std::wstring input = folder.path() + L"\\page.html";
    const std::wstring output = c.overwrite ? input : folder.path() + L"\\~page.html";
    Put(input, page);
    if (c.earlier_output) Put(output, page);
    AgeFile(input);
    if (c.earlier_output) AgeFile(output);
    const std::string other = c.written ? c.written : std::string(page.size(), 'B');

    file_io::FileFacts facts;
    {
      file_io::Input opened;
      ASSERT_EQ(file_io::OpenInput(Narrow(input), opened), SkipReason::kNone);
      std::string read(static_cast<std::size_t>(opened.size), '\0');
      ASSERT_TRUE(file_io::ReadWhole(opened, read.data(), opened.size));
      facts = opened.facts;
    }
    file_io::Replacement replacement;
    ASSERT_EQ(BeginByPath(output, c.overwrite, facts, replacement),
              SkipReason::kNone);
    ASSERT_EQ(file_io::WriteReplacement(replacement, "new", 3), SkipReason::kNone);
    ASSERT_EQ(file_io::FlushReplacement(replacement), SkipReason::kNone);
    if (c.to_output && !c.earlier_output) {
      Put(output, other);
    } else {
      WriteInPlace(output, other);
    }
    EXPECT_EQ(PlaceOne(replacement), SkipReason::kChangedMeanwhile);
    EXPECT_EQ(Get(output), std::optional<std::string>(other));
    const std::set<std::wstring> names =
        c.overwrite ? std::set<std::wstring>{L"page.html"}
                    : std::set<std::wstring>{L"page.html", L"~page.html"};
    EXPECT_EQ(NamesIn(folder.path()), names);
  }
}

// ---------------------------------------------------------------------------
// The input's access list

// A descriptor written in SDDL, in the self-relative form SecurityOf gives.
// Null: one with a null DACL (open to everyone), which Wine's SDDL parser
// would make an empty one.
std::string Descriptor(const wchar_t* sddl) {
  if (sddl == nullptr) {
    SECURITY_DESCRIPTOR absolute;
    EXPECT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    std::string bytes(length, '\0');
    EXPECT_TRUE(MakeSelfRelativeSD(&absolute, bytes.data(), &length)) << GetLastError();
    return bytes;
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made,
                                                                   nullptr))
      << GetLastError();
  if (made == nullptr) return std::string();
  std::string bytes(static_cast<const char*>(made), GetSecurityDescriptorLength(made));
  LocalFree(made);
  return bytes;
}

TEST(InputDaclTest, TheInputsListIsCarriedWithItsProtection) {
  const struct {
    const wchar_t* sddl;
    bool carried;
    SECURITY_INFORMATION what;
    int entries;  // -1: a null DACL
  } cases[] = {
      // Narrowed by its owner, inheritance cut: exactly this list.
      {L"D:P(A;;FA;;;SY)(A;;FR;;;OW)", true,
       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, 2},
      // Its own entry and the folder's inherited one: the folder's are put
      // back by the system from the same folder.
      {L"D:(A;;FR;;;SY)(A;ID;FA;;;WD)", true,
       DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, 2},
      // Only what the folder gives: the new file inherits the same.
      {L"D:(A;ID;FA;;;WD)(A;ID;FR;;;SY)", false, 0, 0},
      // Open to nobody, inheriting nothing: carried, or the folder's
      // entries would open it.
      {L"D:", true, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, 0},
      // Open to everyone: a null DACL, carried as one.
      {nullptr, true,
       DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, -1},
      // No DACL at all (a file system without them): nothing to carry.
      {L"O:SY", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sddl ? Narrow(c.sddl) : "a null DACL");
    const file_io::CarriedDacl carried = file_io::DaclToCarry(Descriptor(c.sddl));
    EXPECT_EQ(carried.carried, c.carried);
    EXPECT_EQ(carried.what, c.what);
    if (c.entries < 0) {
      EXPECT_EQ(carried.dacl, nullptr);
    } else if (c.carried) {
      ASSERT_NE(carried.dacl, nullptr);
      EXPECT_EQ(carried.dacl->AceCount, c.entries);
    }
  }
  EXPECT_FALSE(file_io::DaclToCarry(std::string()).carried);
}

// The user this process runs as, in SDDL's form of a SID.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"OW";
  DWORD length = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &length);
  std::vector<unsigned char> user(length);
  LPWSTR text = nullptr;
  if (GetTokenInformation(token, TokenUser, user.data(), length, &length)) {
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  }
  CloseHandle(token);
  const std::wstring sid = text ? text : L"OW";
  LocalFree(text);
  return sid;
}

// The DACL of the file at `path` in SDDL, or nothing.
std::optional<std::wstring> DaclOf(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW((L"\\\\?\\" + path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::optional<std::wstring> dacl;
  if (text) dacl = text;
  LocalFree(text);
  LocalFree(descriptor);
  return dacl;
}

// A page whose owner narrowed its access list: the rewrite keeps it, and
// the "~" file gets it instead of the folder's wider inherited one. Wine 8
// keeps no DACL itself: it turns one given into the file's Unix mode bits,
// and shows a DACL made from those; so there the list compared is the one
// Wine shows for the narrowed input, not the one given.
TEST(InputDaclTest, ARewriteKeepsANarrowedListAndATildeFileTakesIt) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "-w" : "~ file");
    WideFolder folder;
    const std::wstring input = folder.path() + L"\\page.html";
    Put(input, kPage);
    Put(folder.path() + L"\\other.html", kPage);  // what the folder gives a new file
    // Everyone's read access taken away; the user and the system keep theirs.
    const std::wstring narrowed_sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + UserSid() + L")";
    const std::string narrowed = Descriptor(narrowed_sddl.c_str());
    const HANDLE file = CreateFileW((L"\\\\?\\" + input).c_str(), READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(file_io::GiveDacl(file, narrowed));
    CloseHandle(file);
    const std::optional<std::wstring> before = DaclOf(input);
    const std::optional<std::wstring> folder_gives = DaclOf(folder.path() + L"\\other.html");
    ASSERT_TRUE(before);
    if (!RunsUnderWine()) {
      EXPECT_EQ(*before, narrowed_sddl);
    } else if (folder_gives == before) {
      GTEST_SKIP() << "this system shows the same DACL for a narrowed file as for any other ("
                   << Narrow(*before) << ")";
    }
    ASSERT_EQ(Convert(input, overwrite), SkipReason::kNone);
    const std::wstring output = overwrite ? input : folder.path() + L"\\~page.html";
    EXPECT_EQ(Get(output), std::optional<std::string>(kStripped));
    EXPECT_EQ(DaclOf(output), before);
  }
}

}  // namespace
}  // namespace pagewash
