#include "app/cli/glob/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/cli/args/cli_options.h"
#include "app/cli/walk/path_walk.h"

namespace pagewash::cli {
namespace {

// True when `name` matches `pattern` as CompileGlob takes it; false for a
// pattern that does not compile.
bool NameMatches(std::string_view pattern, std::string_view name) {
  Glob glob;
  std::string problem;
  return CompileGlob(pattern, glob, problem) && GlobMatches(glob, name);
}

// The name is a std::string because some rows hold a NUL inside it, which a plain C string would
// cut off: "a*" has to match all three bytes of "a", NUL, "b".
struct Row {
  const char* pattern;
  std::string name;
  bool matches;
};

TEST(NameMatches, Table) {
  const Row rows[] = {
      {"*.html", "index.html", true},
      {"*.html", "INDEX.HTML", true},
      {"*.HTML", "index.Html", true},
      {"*.html", "index.html~", false},
      {"*.html", ".html", true},
      {"*.html", "index.htm", false},
      {"*.html", "html", false},
      {"*.html", "a/b.html", false},  // "*" stands for no "/"
      {"*.h?ml", "A.HTML", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*", "xxaxxcxxbxx", false},
      {"**.htm", "a.htm", true},
      {"[ab]*.htm", "B.htm", true},
      {"[!ab]*.htm", "b.htm", false},
      {"[^ab]*.htm", "c.htm", true},
      {"[a-c]x", "Bx", true},
      {"[A-C]x", "bx", true},
      {"[a-c]x", "dx", false},
      // A range whose ends are not letters holds both cases of the letters
      // inside it ("@" to "_" spans "A" to "Z").
      {"[@-_]x", "Ax", true},
      {"[@-_]x", "ax", true},
      {"[@-_]x", "`x", false},
      {"[!@-_]x", "ax", false},
      {"[a-]x", "-x", true},  // a "-" at the end is a member, not a range
      {"[a-]x", "ax", true},
      {"[a-]x", "bx", false},
      {"[-a]x", "-x", true},
      {"[]]x", "]x", true},
      {"[[]x", "[x", true},  // a "[" stands for itself inside a set
      // Bytes above 0x7F only match themselves, in no case folding.
      {"caf\xe9.*", "caf\xe9.html", true},
      {"caf\xe9.*", "caf\xc9.html", false},
      {"*\xff", std::string("a\xff"), true},
      {"a*", std::string("a\0b", 3), true},
      {"a?b", std::string("a\0b", 3), true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NameMatches(row.pattern, row.name), row.matches)
        << "pattern \"" << row.pattern << "\" name \"" << row.name << "\"";
  }
}

TEST(NameMatches, ManyStarsStayFast) {
  // There is no "b" to find, so a matcher that went back to every earlier star would try each way
  // to place ten "a"s among 20000 and not end in useful time. Nothing measures the time; a slow
  // matcher shows as a test that hangs.
  const std::string name(20000, 'a');
  EXPECT_FALSE(NameMatches("*a*a*a*a*a*a*a*a*a*a*b", name));
}

TEST(GlobMatches, BracesAndFolders) {
  struct GlobRow {
    const char* pattern;
    const char* text;  // a name, or a path below the walked folder
    bool matches;
  };
  const GlobRow rows[] = {
      {"*.{html,htm}", "a.htm", true},
      {"*.{html,htm}", "a.HTML", true},
      {"*.{html,htm}", "a.b.htm", true},  // "*" takes the first dot
      {"*.{html,htm}", "a.txt", false},
      {"{a,b}{1,2}", "b2", true},
      {"{a,b}{1,2}", "ab", false},
      {"x{,~}", "x", true},  // an empty alternative
      {"x{,~}", "x~", true},
      {"{a,{b,c}d}", "cd", true},  // nested
      {"{a,{b,c}d}", "c", false},
      {"[{]x", "{x", true},  // a brace in a set is a byte
      {"{x}", "x", true},
      {"sub/*", "sub/a.html", true},
      {"sub/*", "sub/deep/a.html", false},  // "*" stays within one name
      {"sub/?", "sub/a", true},
      {"sub?a", "sub/a", false},  // so does "?"
      {"sub[/]a", "sub/a", false},  // and a set
      {"sub/**", "sub/deep/a.html", true},
      {"**/a.html", "a.html", true},  // "**/" is also no folder at all
      {"**/a.html", "x/y/a.html", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a**b", "a/x/b", true},  // "**" inside a name still crosses folders
      {"a**/b", "ax/y/b", true},  // and before a "/" it is no run of folders
      {"a**/b", "ab", false},
      {"a/**/b", "a/xb", false},  // "**/" takes whole folders only
      {"**/b", "xb", false},
      {"**/tmp/", "x/tmp/", true},
      {"**/tmp/", "x/tmp", false},
      {"*/b", "a/b", true},
      {"*/b", "b", false},
      // A leading "/" anchors at the walked folder, as fd and .gitignore do.
      {"/vendor", "vendor", true},
      {"/vendor", "x/vendor", false},
      {"/*.html", "a.html", true},
      {"/*.html", "d/a.html", false},
      {"/d/*.html", "d/a.html", true},
  };
  for (const GlobRow& row : rows) {
    Glob glob;
    std::string problem;
    ASSERT_TRUE(CompileGlob(row.pattern, glob, problem)) << row.pattern << ": " << problem;
    EXPECT_EQ(GlobMatches(glob, row.text), row.matches)
        << "pattern \"" << row.pattern << "\" text \"" << row.text << "\"";
  }
}

TEST(CompileGlob, UnbalancedBracketsAndBracesAreNamed) {
  struct ProblemRow {
    std::string pattern;
    const char* problem;
  };
  std::string many;
  for (int i = 0; i < 11; ++i) many += "{a,b}";  // 2048 patterns
  std::string one_too_many = "{0";  // 1025 patterns
  for (int i = 1; i <= 1024; ++i) one_too_many += "," + std::to_string(i);
  one_too_many += "}";
  const ProblemRow rows[] = {
      {"*.{html", "a '{' without its '}'"},
      {"{a,{b}", "a '{' without its '}'"},
      {"a}", "a '}' without its '{'"},
      {"{a,b}}", "a '}' without its '{'"},
      // An unclosed set would silently match nothing, or far less than meant.
      {"[abc", "a '[' without its ']'"},
      {"*.[hH]tml[", "a '[' without its ']'"},
      {"[!]", "a '[' without its ']'"},  // "]" right after "[!" is a member
      {"{a,[b}", "a '[' without its ']'"},
      {"/", "nothing after the '/'"},
      {many, "braces that stand for more than 1024 patterns"},
      {one_too_many, "braces that stand for more than 1024 patterns"},
  };
  for (const ProblemRow& row : rows) {
    Glob glob;
    std::string problem;
    EXPECT_FALSE(CompileGlob(row.pattern, glob, problem)) << row.pattern;
    EXPECT_EQ(problem, row.problem) << row.pattern;
    EXPECT_FALSE(NameMatches(row.pattern, "a")) << row.pattern;
  }
  Glob glob;
  std::string problem;
  EXPECT_TRUE(CompileGlob(many.substr(5), glob, problem));
  EXPECT_EQ(glob.alternatives.size(), 1024u);
}

// A row holds plain texts, and the FolderEntry is made when it is checked:
// g++ 12 takes the strings of a table of temporaries for uninitialised
// (-Wmaybe-uninitialized) when it destroys them.
struct ListedEntry {
  const char* name;
  EntryType type;
};

struct ChoiceRow {
  const char* why;
  ListedEntry entry;
  const char* relative;
  int depth;
  WalkChoice choice;
};

void CheckChoices(const CliOptions& options, const std::vector<ChoiceRow>& rows) {
  WalkControls controls;
  std::string problem;
  ASSERT_TRUE(MakeWalkControls(options, controls, problem)) << problem;
  for (const ChoiceRow& row : rows) {
    const char* reason = nullptr;
    const FolderEntry entry{row.entry.name, row.entry.type};
    EXPECT_EQ(ChooseInWalk(entry, row.relative, row.depth, controls, reason), row.choice)
        << row.why;
    EXPECT_EQ(reason != nullptr, row.choice == WalkChoice::kPassOver) << row.why;
  }
}

TEST(ChooseInWalk, DefaultsTakeWebPagesAndPassOverWhatIsNotAFile) {
  using T = EntryType;
  using C = WalkChoice;
  // Being passed over is for entries the user might have expected to be converted, so "~a.html" is
  // passed over while "~a.txt", which no include takes, is left out. Folders are not held to the
  // includes or to the "~" rule, and a link to a folder is passed over whatever its name. Hidden
  // entries are left out whether they are files or folders.
  CheckChoices(CliOptions{}, {
      {"a page", {"a.html", T::kFile}, "a.html", 0, C::kConvert},
      {"case", {"a.HTM", T::kFile}, "d/a.HTM", 1, C::kConvert},
      {"xhtml", {"a.XHTML", T::kFile}, "a.XHTML", 0, C::kConvert},
      {"not included", {"a.txt", T::kFile}, "a.txt", 0, C::kLeaveOut},
      {"an earlier output", {"~a.html", T::kFile}, "~a.html", 0, C::kPassOver},
      {"a ~ name not included", {"~a.txt", T::kFile}, "~a.txt", 0, C::kLeaveOut},
      {"~ inside a name", {"a~.html", T::kFile}, "a~.html", 0, C::kConvert},
      {"a link to a file", {"l.html", T::kLinkToFile}, "l.html", 0, C::kPassOver},
      {"a dangling link", {"l.html", T::kDanglingLink}, "l.html", 0, C::kPassOver},
      {"a FIFO", {"p.html", T::kOther}, "p.html", 0, C::kPassOver},
      {"a link to a folder, any name", {"lnk", T::kLinkToFolder}, "lnk", 0, C::kPassOver},
      {"a folder, any name", {"sub.d", T::kFolder}, "sub.d", 0, C::kEnter},
      {"a ~ folder", {"~old", T::kFolder}, "~old", 0, C::kEnter},
      {"deep", {"z", T::kFolder}, "a/b/c/d/z", 4, C::kEnter},
      {"hidden file", {".a.html", T::kFile}, ".a.html", 0, C::kLeaveOut},
      {"hidden folder", {".git", T::kFolder}, ".git", 0, C::kLeaveOut},
      {"gone since listed", {"g.html", T::kMissing}, "g.html", 0, C::kLeaveOut},
  });
}

TEST(ChooseInWalk, OptionsChangeTheChoice) {
  using T = EntryType;
  using C = WalkChoice;
  CliOptions options;
  options.hidden = true;
  options.follow_links = true;
  options.max_depth = 2;
  options.includes = {"*.{txt,html}"};
  options.excludes = {"skip*", "sub/gen/**", "build/", "*/x.txt", "/vendor"};
  CheckChoices(options, {
      {"-H: hidden file", {".a.html", T::kFile}, ".a.html", 0, C::kConvert},
      {"-H: hidden folder", {".git", T::kFolder}, ".git", 0, C::kEnter},
      {"-L: a link to a file", {"l.txt", T::kLinkToFile}, "l.txt", 0, C::kConvert},
      {"-L: a dangling link still", {"l.txt", T::kDanglingLink}, "l.txt", 0, C::kPassOver},
      {"-L: a link to a folder still", {"lnk", T::kLinkToFolder}, "lnk", 0, C::kPassOver},
      {"braces in --include", {"a.txt", T::kFile}, "a.txt", 0, C::kConvert},
      {"--include without web pages", {"a.htm", T::kFile}, "a.htm", 0, C::kLeaveOut},
      {"depth 0 enters", {"d", T::kFolder}, "d", 0, C::kEnter},
      {"depth 1 is the limit", {"e", T::kFolder}, "d/e", 1, C::kLeaveOut},
      {"a file at the limit", {"a.txt", T::kFile}, "d/a.txt", 1, C::kConvert},
      {"excluded by name", {"skip.txt", T::kFile}, "d/skip.txt", 1, C::kLeaveOut},
      {"excluded folder by name", {"skipped", T::kFolder}, "skipped", 0, C::kLeaveOut},
      {"excluded by path", {"a.txt", T::kFile}, "sub/gen/a.txt", 1, C::kLeaveOut},
      {"the path is below the walked folder", {"a.txt", T::kFile}, "gen/a.txt", 1, C::kConvert},
      {"a folder pattern", {"build", T::kFolder}, "build", 0, C::kLeaveOut},
      {"a folder pattern is no file", {"build", T::kFile}, "build", 0, C::kLeaveOut},
      {"a path pattern with a star", {"x.txt", T::kFile}, "d/x.txt", 1, C::kLeaveOut},
      {"not at the top", {"x.txt", T::kFile}, "x.txt", 0, C::kConvert},
      {"an anchored folder", {"vendor", T::kFolder}, "vendor", 0, C::kLeaveOut},
      {"anchored at the top only", {"vendor", T::kFolder}, "d/vendor", 1, C::kLeaveOut},
  });
}

// --max-depth counts as find, fd and rg do: 1 is the named folder's own
// entries, 0 none of them.
TEST(ChooseInWalk, MaxDepthCountsAsFind) {
  using T = EntryType;
  using C = WalkChoice;
  CliOptions options;
  options.max_depth = 1;
  CheckChoices(options, {
      {"1: an own file", {"a.html", T::kFile}, "a.html", 0, C::kConvert},
      {"1: an own folder is not entered", {"d", T::kFolder}, "d", 0, C::kLeaveOut},
      {"1: an own link is still passed over", {"l", T::kLinkToFolder}, "l", 0, C::kPassOver},
  });
  options.max_depth = 0;
  CheckChoices(options, {
      {"0: no own file", {"a.html", T::kFile}, "a.html", 0, C::kLeaveOut},
      {"0: no own folder", {"d", T::kFolder}, "d", 0, C::kLeaveOut},
      {"0: nothing passed over", {"~a.html", T::kFile}, "~a.html", 0, C::kLeaveOut},
  });
  options.max_depth = 3;
  CheckChoices(options, {
      {"3: a file two folders down", {"a.html", T::kFile}, "d/e/a.html", 2, C::kConvert},
      {"3: no folder three down", {"f", T::kFolder}, "d/e/f", 2, C::kLeaveOut},
      {"3: a folder two down", {"e", T::kFolder}, "d/e", 1, C::kEnter},
  });
}

TEST(PassedOverInList, TheWalksRulesForListedPaths) {
  using T = EntryType;
  struct ListRow {
    T type;
    const char* name;
    bool recursive;
    const char* reason;  // null: taken
  };
  const ListRow rows[] = {
      {T::kFile, "a.txt", false, nullptr},  // no --include in a list
      {T::kLinkToFile, "l.html", false, nullptr},
      {T::kMissing, "gone.html", false, nullptr},  // the core says it is missing
      {T::kFile, "~a.html", false, "a ~ name (an earlier output)"},
      {T::kLinkToFile, "~l.html", true, "a ~ name (an earlier output)"},
      {T::kFolder, "d", false, "a folder; add -r to walk it"},
      {T::kFolder, "d", true, nullptr},
      {T::kFolder, "~d", true, nullptr},  // a folder is walked whatever its name
      {T::kLinkToFolder, "d", false, "a folder; add -r to walk it"},
      {T::kLinkToFolder, "d", true, nullptr},  // named, as a link on the command line
      {T::kDanglingLink, "x.html", false, "a link to nothing"},
      {T::kOther, "fifo", true, "not a regular file"},
  };
  for (const ListRow& row : rows) {
    const char* reason = PassedOverInList(row.type, row.name, row.recursive);
    EXPECT_STREQ(reason, row.reason) << row.name << " " << row.recursive;
  }
}

TEST(MakeWalkControls, NamesTheBadPattern) {
  CliOptions options;
  // The first pattern is good, so the message has to pick out the second one, quoted as it was
  // written.
  options.excludes = {"ok", "*.{a,b"};
  WalkControls controls;
  std::string problem;
  EXPECT_FALSE(MakeWalkControls(options, controls, problem));
  EXPECT_EQ(problem, "--exclude '*.{a,b': a '{' without its '}'");
  // Cleared so that the bad exclude cannot be reported again in place of the include.
  options.excludes.clear();
  options.includes = {"x}"};
  EXPECT_FALSE(MakeWalkControls(options, controls, problem));
  EXPECT_EQ(problem, "--include 'x}': a '}' without its '{'");
}

}  // namespace
}  // namespace pagewash::cli
