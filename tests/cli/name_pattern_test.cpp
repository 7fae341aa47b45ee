#include "app/cli/name_pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "app/cli/cli_options.h"
#include "app/cli/path_walk.h"

namespace pagewash::cli {
namespace {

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
      {"[]]x", "]x", true},
      {"[x", "[x", true},  // an unclosed set is an ordinary "["
      {"[x", "x", false},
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
  const std::string name(20000, 'a');
  EXPECT_FALSE(NameMatches("*a*a*a*a*a*a*a*a*a*a*b", name));
}

TEST(WalkTakes, DefaultPatternsAndTildeNames) {
  const auto defaults = DefaultIncludes();
  EXPECT_TRUE(WalkTakes("a.html", defaults));
  EXPECT_TRUE(WalkTakes("a.HTM", defaults));
  EXPECT_TRUE(WalkTakes("a.XHTML", defaults));
  EXPECT_FALSE(WalkTakes("a.txt", defaults));
  EXPECT_FALSE(WalkTakes("~a.html", defaults));
  EXPECT_FALSE(WalkTakes("~", {"*"}));
  EXPECT_TRUE(WalkTakes("a~.html", defaults));
}

}  // namespace
}  // namespace pagewash::cli
