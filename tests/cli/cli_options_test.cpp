/*
 * Runs whole argument lists through the command line parser and compares the status, the options
 * and the text that come back. Accepted lists must give kRun with exact option values, help and
 * version give kDone, and refused lists give kUsageError with a message that is part of the
 * contract. Larger groups sit in tables walked by one loop, so a new case is usually one more row.
 * Backup options have separate expectations on Windows, where they are refused.
 */
#include "app/cli/args/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagewash::cli {
namespace {

// The list holds the arguments alone, without the program's name. The 6 is the number of jobs to
// expect when no -j is given, chosen here so that the tests do not depend on the machine.
ParsedCommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args, 6); }

TEST(ParseCommandLine, DefaultsAndFlags) {
  ParsedCommandLine p = Parse({"a.html"});
  ASSERT_EQ(p.status, ParseStatus::kRun);
  EXPECT_EQ(p.options.jobs, 6u);
  EXPECT_FALSE(p.options.overwrite || p.options.recursive || p.options.dry_run ||
               p.options.verbose || p.options.quiet);
  // Without --include the default patterns apply; the next command line shows that given patterns
  // replace them and are not added to them.
  EXPECT_EQ(p.options.includes, DefaultIncludes());

  // Four switches share one dash, -j takes the argument after it, and both spellings of --include
  // add to one list in the order given.
  p = Parse({"-wrnv", "-j", "3", "--include", "*.txt", "--include=*.md", "x", "y"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  EXPECT_TRUE(p.options.overwrite && p.options.recursive && p.options.dry_run && p.options.verbose);
  EXPECT_EQ(p.options.jobs, 3u);
  EXPECT_EQ(p.options.includes, (std::vector<std::string>{"*.txt", "*.md"}));
  EXPECT_EQ(p.options.paths, (std::vector<std::string>{"x", "y"}));
}

TEST(ParseCommandLine, PathsKeepTheirOrderAndBytes) {
  // After "--" the argument "-w" is a path, but "-" keeps its meaning as the filter even there, so
  // it clashes with the other paths.
  const ParsedCommandLine p = Parse({"b", "--", "-w", "caf\xe9", "a", "-"});
  ASSERT_EQ(p.status, ParseStatus::kUsageError);  // "-" is the filter, alone
  // The same without "-" is accepted. The byte E9 alone is not valid UTF-8, so this also shows
  // that paths pass through as raw bytes with no decoding.
  const ParsedCommandLine q = Parse({"-0", "b", "--", "-w", "caf\xe9", "-x", "a"});
  ASSERT_EQ(q.status, ParseStatus::kRun) << q.text;
  // The -w stands after "--", so it must land among the paths and switch nothing on.
  EXPECT_FALSE(q.options.overwrite);
  EXPECT_EQ(q.options.paths, (std::vector<std::string>{"b", "-w", "caf\xe9", "-x", "a"}));
}

TEST(ParseCommandLine, Backups) {
  // The suffix and folder to expect when the arguments are accepted; the Windows branch below
  // leaves both unused.
  struct Case {
    std::vector<std::string> args;
    std::string suffix;
    std::string dir;
  };
  // ".orig" is the suffix only when --backup has neither a value nor a folder beside it. The fifth
  // row gives both options and still expects an empty suffix, so the default must be settled after
  // the whole line is read, not when --backup is met.
  const Case cases[] = {
      {{"-w", "--backup", "a"}, ".orig", ""},
      {{"-w", "--backup=.bak", "a"}, ".bak", ""},
      {{"-w", "--backup=~", "a"}, "~", ""},
      // Under a folder the backup keeps the file's own name, unless a
      // suffix is given too.
      {{"-w", "--backup-dir=keep", "a"}, "", "keep"},
      {{"-w", "--backup", "--backup-dir", "keep", "a"}, "", "keep"},
      {{"-w", "--backup-dir=keep", "--backup=.b", "a"}, ".b", "keep"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = Parse(c.args);
#if defined(_WIN32)
    // Even these well-formed requests are refused here, and the message must name the platform and
    // not blame the spelling.
    EXPECT_EQ(p.status, ParseStatus::kUsageError) << c.args[1];
    EXPECT_NE(p.text.find("not available on Windows"), std::string::npos) << p.text;
#else
    ASSERT_EQ(p.status, ParseStatus::kRun) << c.args[1] << ": " << p.text;
    EXPECT_TRUE(p.options.backup);
    EXPECT_EQ(p.options.backup_suffix, c.suffix) << c.args[1];
    EXPECT_EQ(p.options.backup_dir, c.dir) << c.args[1];
    // "--backup a" takes no value from the next argument.
    EXPECT_EQ(p.options.paths, (std::vector<std::string>{"a"}));
#endif
  }
  // Overwriting alone must not turn backups on.
  EXPECT_FALSE(Parse({"-w", "a"}).options.backup);
}

TEST(ParseCommandLine, UsageErrors) {
  // The first entry is an empty command line. The job counts 0 and 2000 lie on either side of the
  // accepted range, 1 to 1024, and the last entry ends before its value.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-q", "-v", "a"}, {"-j", "0", "a"}, {"-j", "2000", "a"}, {"--jobs", "many", "a"},
      {"--what", "a"}, {"-", "a"}, {"--include"}};
  for (const auto& args : cases) {
    const ParsedCommandLine p = Parse(args);
    // The arguments are printed on failure because the loop would otherwise not show which list
    // was accepted. EXPECT lets the remaining lists run too.
    EXPECT_EQ(p.status, ParseStatus::kUsageError) << ::testing::PrintToString(args);
    EXPECT_NE(p.text.find("Usage: pagewash-cli"), std::string::npos) << p.text;
  }
}

// Shared by the rows in which the dash meets a path, -0, a second dash, --stdout or a list from
// standard input. It also fixes an order of checks: "-w -" is told that --overwrite does not go
// with the filter, but "-0 -w -" gets this message first.
constexpr char kDashAlone[] =
    "'-' is the filter and stands alone; a list of paths on standard input comes with "
    "--files-from=-";

// Each trap of the old parser, and the message that now names the problem.
TEST(ParseCommandLine, TrapsNameTheProblem) {
  // One refused command line and the exact message for it. Where several complaints would fit, the
  // row also fixes which one wins.
  struct Case {
    std::vector<std::string> args;
    const char* message;  // the first line of the text, after "pagewash-cli: "
  };
  // Messages about a value name the option as it was typed, so "-j" stays "-j", while the advice
  // on values that begin with a dash uses the long name. Clashes with the filter use the long name
  // too: "-w" is reported as --overwrite. For "--backup -" the clash is reported before the
  // missing -w, so the order of the parser's checks matters as much as its wording.
  const Case cases[] = {
      // Empty values are errors and leave the next argument alone.
      {{"--include=", ".", "sub"}, "option '--include' needs a value; it was empty"},
      {{"--include", "", "."}, "option '--include' needs a value; it was empty"},
      {{"--jobs=", "4", "a"}, "option '--jobs' needs a value; it was empty"},
      {{"--exclude=", "a"}, "option '--exclude' needs a value; it was empty"},
      {{"--files-from=", "-0"}, "option '--files-from' needs a value; it was empty"},
      {{"--stdout="}, "option '--stdout' needs a value; it was empty"},
      {{"-r", "--max-depth"}, "option '--max-depth' needs a value"},
      {{"a", "-j"}, "option '-j' needs a value"},
      // An option where a value should be is not swallowed as the value.
      {{"--include", "-w", "a"},
       "option '--include' needs a value, not the option '-w' (write --include=-w for a value "
       "that begins with '-')"},
      {{"-j", "--dry-run", "a"},
       "option '-j' needs a value, not the option '--dry-run' (write --jobs=--dry-run for a "
       "value that begins with '-')"},
      // Unknown options are named, also inside a group of switches.
      {{"--bogus=1", "a"}, "unknown option '--bogus'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"-rnx", "a"}, "unknown option '-x'"},
      // No abbreviations, but the nearest option is named: the only one the
      // name begins, or one a slip away (a byte missing, extra, changed or
      // two swapped); nothing for a word that is no slip.
      {{"--dry", "a"}, "unknown option '--dry' (did you mean --dry-run?)"},
      {{"--chek", "a"}, "unknown option '--chek' (did you mean --check?)"},
      {{"--cheeck", "a"}, "unknown option '--cheeck' (did you mean --check?)"},
      {{"--chcek", "a"}, "unknown option '--chcek' (did you mean --check?)"},
      {{"--recursve", "a"}, "unknown option '--recursve' (did you mean --recursive?)"},
      {{"--exlcude=x", "a"}, "unknown option '--exlcude' (did you mean --exclude?)"},
      {{"--maxdepth=1", "a"}, "unknown option '--maxdepth' (did you mean --max-depth?)"},
      {{"--file-from=l"}, "unknown option '--file-from' (did you mean --files-from?)"},
      {{"--dif", "a"}, "unknown option '--dif' (did you mean --diff?)"},
      {{"--d", "a"}, "unknown option '--d'"},  // --dry-run and --diff alike
      {{"--jo", "a"}, "unknown option '--jo' (did you mean --jobs?)"},
      {{"--j", "a"}, "unknown option '--j'"},  // --jobs and --json alike
      {{"--in", "a"}, "unknown option '--in' (did you mean --include?)"},
      {{"--he", "a"}, "unknown option '--he' (did you mean --help?)"},
      {{"--e", "a"}, "unknown option '--e' (did you mean --exclude?)"},
      {{"--colour", "a"}, "unknown option '--colour'"},
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      // Bad numbers say so.
      {{"--jobs=abc", "a"}, "option '--jobs': 'abc' is not a number"},
      {{"-j", "4x", "a"}, "option '-j': '4x' is not a number"},
      {{"-j+4", "a"}, "option '-j': '+4' is not a number"},
      {{"--jobs= 4", "a"}, "option '--jobs': ' 4' is not a number"},
      {{"--jobs=0", "a"}, "option '--jobs': 0 is out of range (1 to 1024)"},
      {{"-j1025", "a"}, "option '-j': 1025 is out of range (1 to 1024)"},
      {{"-j99999999999999999999999", "a"},
       "option '-j': 99999999999999999999999 is out of range (1 to 1024)"},
      {{"--max-depth=-1", "-r", "a"}, "option '--max-depth': '-1' is not a number"},
      {{"--max-depth=3000000000", "a"},
       "option '--max-depth': 3000000000 is out of range (0 to 2147483647)"},
      // Switches take no value.
      {{"--dry-run=no", "a"}, "option '--dry-run' takes no value"},
#if !defined(_WIN32)
      {{"--backup", "a"},
       "--backup and --backup-dir keep the original of a file that -w rewrites: add -w"},
      {{"-n", "--backup-dir=k", "a"},
       "--backup and --backup-dir keep the original of a file that -w rewrites: add -w"},
      {{"-w", "--backup=", "a"}, "option '--backup' needs a value; it was empty"},
      {{"-w", "--backup=/x", "a"}, "option '--backup': '/x' is no suffix (it may hold no '/', nor be '.' or '..')"},
      {{"-w", "--backup=..", "a"}, "option '--backup': '..' is no suffix (it may hold no '/', nor be '.' or '..')"},
      {{"--backup", "-"}, "--backup does not go with the filter"},
#endif
      {{"--overwrite=", "a"}, "option '--overwrite' takes no value"},
      {{"--check=1", "a"}, "option '--check' takes no value"},
      // Options that do not go together.
      {{"-v", "-q", "a"}, "-v and -q do not go together"},
      {{"--list", "--json", "a"}, "--list and --json do not go together"},
      {{"-lv", "a"}, "-v does not go with --list or --check"},
      {{"--check", "--verbose", "a"}, "-v does not go with --list or --check"},
      {{"-q", "--json", "a"}, "-q does not go with --list or --json"},
      {{"-lq", "a"}, "-q does not go with --list or --json"},
      // "-" is the filter only; lists of paths come with --files-from.
      {{"-", "a"}, kDashAlone},
      {{"-0", "-"}, kDashAlone},
      {{"-0", "-w", "-"}, kDashAlone},
      {{"-0", "-", "a", "-"}, kDashAlone},
      {{"-", "-"}, kDashAlone},
      {{"--files-from=-", "-"}, kDashAlone},
      {{"--stdout=x", "-"}, kDashAlone},
      {{"--files-from=a", "-0", "--files-from=b"}, "option '--files-from' given twice"},
      // --diff fills standard output.
      {{"--diff", "--json", "a"}, "--diff does not go with --list, --json or --blocks"},
      {{"-l", "--diff", "a"}, "--diff does not go with --list, --json or --blocks"},
      {{"--blocks", "--diff", "a"}, "--diff does not go with --list, --json or --blocks"},
      {{"--diff", "-q", "a"}, "-q does not go with --diff"},
      {{"--diff", "--stdout=x"}, "--diff does not go with the filter"},
      // A pattern that does not compile is a usage error, before any walk.
      {{"-r", "--include=[abc", "d"}, "option '--include': '[abc': a '[' without its ']'"},
      {{"-r", "--exclude", "{a", "d"}, "option '--exclude': '{a': a '{' without its '}'"},
      {{"-r", "--exclude=/", "d"}, "option '--exclude': '/': nothing after the '/'"},
      {{}, "no PATH given"},
      {{"-0"}, "no PATH given"},
      {{"-r", "--exclude=x"}, "no PATH given"},
      // The filter converts one stream and names no file.
      {{"--stdout", "in", "a"}, "the filter (--stdout FILE) takes no PATH"},
      {{"--stdout=a", "--stdout=b"}, "option '--stdout' given twice"},
      {{"-w", "-"}, "--overwrite does not go with the filter"},
      {{"-", "--check"}, "--check does not go with the filter"},
      {{"--json", "--stdout=x"}, "--json does not go with the filter"},
      {{"--include=*.x", "-"}, "--include does not go with the filter"},
      {{"--max-depth=0", "-"}, "--max-depth does not go with the filter"},
      {{"-rn", "-"}, "--recursive does not go with the filter"},
  };
  // The rows cover values in both directions of failure: text that is no number, and digits that
  // are a number but outside the range. A number too long for an integer type must count as out of
  // range, so overflow may not be reported as bad text.
  for (const Case& c : cases) {
    // Adds the arguments to any failure below, since the message alone may be shared by several
    // rows.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedCommandLine p = Parse(c.args);
    // A wrong status ends the whole test, as the text of an accepted line would say nothing about
    // the message.
    ASSERT_EQ(p.status, ParseStatus::kUsageError) << p.text;
    // Compares up to the first line feed, so "pagewash-cli: no PATH given" must match in full
    // while the usage text after it stays free to change. Without a line feed the whole text is
    // compared.
    EXPECT_EQ(p.text.substr(0, p.text.find('\n')), std::string("pagewash-cli: ") + c.message);
    EXPECT_NE(p.text.find("Usage: pagewash-cli"), std::string::npos) << p.text;
  }
}

// Covers the accepted spellings: grouped switches, values after a space, after "=" and glued to a
// short option, and options given more than once.
TEST(ParseCommandLine, ValuesAndSwitchesInEverySpelling) {
  // "-HLl0" is four switches, the last of them the digit zero for -0, while the 7 in "-j7" is a
  // value: a letter that takes a value uses up the rest of its argument.
  ParsedCommandLine p = Parse({"-HLl0", "--exclude", "*.min.html", "--exclude=vendor/*",
                               "--max-depth", "0", "--files-from", "list", "-j7", "-r", "d"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  // A reference, not a copy: once `p` is assigned again below, `o` shows the new options, so the
  // later checks read p.options.
  const CliOptions& o = p.options;
  EXPECT_TRUE(o.hidden && o.follow_links && o.list && o.nul_separated && o.recursive);
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"*.min.html", "vendor/*"}));
  // Zero is a real limit and must stay distinct from -1, the value when --max-depth is absent,
  // checked at the end of this test.
  EXPECT_EQ(o.max_depth, 0);
  EXPECT_EQ(o.files_from, "list");
  EXPECT_EQ(o.jobs, 7u);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"d"}));
  // Switches that were not given stay off; in particular, listing does not by itself turn on
  // dry_run.
  EXPECT_FALSE(o.check || o.json || o.filter || o.dry_run);

  // A value that begins with "-" is given with "=", or glued to its short option.
  p = Parse({"--include=-x*", "--exclude=--", "--files-from=-", "-0"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  // The pattern keeps its leading dash, which is the spelling that the error for "--include -w"
  // recommends.
  EXPECT_EQ(p.options.includes, (std::vector<std::string>{"-x*"}));
  // As a value "--" does not end the options: the --files-from after it is still read as an
  // option, as the next check shows.
  EXPECT_EQ(p.options.excludes, (std::vector<std::string>{"--"}));
  EXPECT_EQ(p.options.files_from, "-");
  // A list of paths makes up for having none on the command line, so this is not the "no PATH
  // given" error.
  EXPECT_TRUE(p.options.paths.empty());

  // "--files-from -" takes "-" as its value, not as a path.
  p = Parse({"-0", "--files-from", "-", "a"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  EXPECT_EQ(p.options.files_from, "-");
  // Paths given directly are kept beside the list; the one does not replace the other.
  EXPECT_EQ(p.options.paths, (std::vector<std::string>{"a"}));

  // The last -j wins, as with any repeated number.
  p = Parse({"-j", "2", "--jobs=5", "a"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  EXPECT_EQ(p.options.jobs, 5u);
  // No --max-depth was given, so the field holds -1. A user cannot type that value:
  // "--max-depth=-1" is refused as not a number.
  EXPECT_EQ(p.options.max_depth, -1);
}

TEST(ParseCommandLine, CheckNeverWrites) {
  ParsedCommandLine p = Parse({"--check", "-w", "a"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  // The -w stays recorded and is not refused; it is dry_run that --check turns on. Code that
  // writes therefore has to look at dry_run and not at overwrite alone.
  EXPECT_TRUE(p.options.check && p.options.dry_run && p.options.overwrite);
  p = Parse({"--json", "-n", "a"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  // Reporting in JSON leaves check off, so the two stay independent even when both runs are dry.
  EXPECT_TRUE(p.options.json && p.options.dry_run && !p.options.check);
}

TEST(ParseCommandLine, FilterAndListsOfPaths) {
  // What to expect of the four fields that decide where input comes from. Fields that do not apply
  // are empty strings or lists, so each row also shows that one source does not leak into another.
  struct Case {
    std::vector<std::string> args;
    bool filter;
    const char* filter_input;
    std::vector<std::string> paths;
    const char* files_from;
  };
  // "-" and "--stdout=-" give the same filter input, and "--stdout page.html" puts its name there
  // and not among the paths. With "--files-from -" the dash is a list to read, so filter stays
  // false.
  const Case cases[] = {
      {{"-"}, true, "-", {}, ""},
      {{"-q", "-"}, true, "-", {}, ""},
      {{"--stdout", "page.html"}, true, "page.html", {}, ""},
      {{"--stdout=-"}, true, "-", {}, ""},
      {{"--", "-"}, true, "-", {}, ""},
      {{"-0", "--files-from=l", "a"}, false, "", {"a"}, "l"},
      // Without -0 a list has one path a line.
      {{"--files-from=l"}, false, "", {}, "l"},
      {{"--files-from", "-", "a"}, false, "", {"a"}, "-"},
      // -0 alone only separates printed paths.
      {{"-0", "-n", "a"}, false, "", {"a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedCommandLine p = Parse(c.args);
    ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
    EXPECT_EQ(p.options.filter, c.filter);
    // Empty outside the filter, so a caller has to test `filter` first and not take the name for a
    // path.
    EXPECT_EQ(p.options.filter_input, c.filter_input);
    EXPECT_EQ(p.options.paths, c.paths);
    EXPECT_EQ(p.options.files_from, c.files_from);
  }
}

TEST(ParseCommandLine, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).status, ParseStatus::kDone);
  // Comparing with the long spelling keeps the test free of the help text itself.
  EXPECT_EQ(Parse({"-h"}).text, Parse({"--help"}).text);
  // Help also works inside a group of switches and with a path present.
  EXPECT_EQ(Parse({"-nh", "a"}).text, Parse({"--help"}).text);
  EXPECT_EQ(Parse({"-V"}).text, "pagewash-cli 2.0.0\n");
  // Asked for, help answers whatever follows it.
  const ParsedCommandLine help = Parse({"a", "--help", "--bogus"});
  // The unknown option after --help must not turn the answer into an error, so parsing has to stop
  // or give way at that point.
  EXPECT_EQ(help.status, ParseStatus::kDone);
  // Only a few words are looked for, so the help can be reworded while these options and sections
  // stay in it.
  for (const char* needle : {"--files-from", "--check", "--json", "--stdout", "Exit status",
                             "Examples", "--exclude", "--max-depth"}) {
    EXPECT_NE(help.text.find(needle), std::string::npos) << needle;
  }
#ifdef _WIN32
  // Windows has no find -print0: its help shows no command it lacks.
  EXPECT_EQ(help.text.find("find "), std::string::npos);
  EXPECT_EQ(help.text.find("-print0"), std::string::npos);
#endif
  // A value on --version is an error like one on any other switch tested here, not a request for
  // the version.
  EXPECT_EQ(Parse({"--version=2"}).status, ParseStatus::kUsageError);
  EXPECT_EQ(Parse({"--version"}).text, "pagewash-cli 2.0.0\n");
}

TEST(ParseCommandLine, TheChoiceOfBlocks) {
  // The texts are plain strings, so the open brackets in the first need no partner. Repeated
  // options add up, and a text may begin with a dash when it follows "=".
  const ParsedCommandLine p =
      Parse({"--only-containing", "eval(atob(", "--only-containing=-x", "--keep-containing=site",
             "--only-containing-from=texts", "--keep-containing-from", "keep", "--blocks", "a"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  EXPECT_EQ(p.options.selection.only_containing, (std::vector<std::string>{"eval(atob(", "-x"}));
  EXPECT_EQ(p.options.selection.keep_containing, (std::vector<std::string>{"site"}));
  // The names of the files are kept apart from the texts. The two selection lists above hold just
  // what was typed, so the contents of these files are not in them after parsing.
  EXPECT_EQ(p.options.only_containing_from, (std::vector<std::string>{"texts"}));
  EXPECT_EQ(p.options.keep_containing_from, (std::vector<std::string>{"keep"}));
  EXPECT_TRUE(p.options.blocks);
  // The filter chooses blocks too; it lists none.
  EXPECT_EQ(Parse({"--keep-containing=x", "-"}).status, ParseStatus::kRun);
  // Pairs of a refused command line and its message. The choice of blocks follows the same rules
  // for values as the other options, and --blocks is turned away wherever another option already
  // decides the output.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      // An empty TEXT is in every block.
      {{"--only-containing=", "a"}, "option '--only-containing' needs a value; it was empty"},
      {{"--keep-containing", "", "a"}, "option '--keep-containing' needs a value; it was empty"},
      {{"--only-containing", "-w", "a"},
       "option '--only-containing' needs a value, not the option '-w' (write "
       "--only-containing=-w for a value that begins with '-')"},
      {{"--blocks", "--json", "a"}, "--blocks does not go with --json, --list, --check or -q"},
      {{"--blocks", "--check", "a"}, "--blocks does not go with --json, --list, --check or -q"},
      {{"--blocks", "-"}, "--blocks does not go with the filter"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedCommandLine q = Parse(args);
    ASSERT_EQ(q.status, ParseStatus::kUsageError) << q.text;
    // Here the message is a std::string, so it can be joined to the prefix directly, unlike the
    // character pointers in the larger table.
    EXPECT_EQ(q.text.substr(0, q.text.find('\n')), "pagewash-cli: " + message);
  }
}

}  // namespace
}  // namespace pagewash::cli
