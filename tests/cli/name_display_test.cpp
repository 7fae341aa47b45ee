#include "app/cli/report/name_display.h"

#include <gtest/gtest.h>

#include <string>

namespace pagewash::cli {
namespace {

TEST(NameForTerminal, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string name, shown;
    const char* why;
  };
  const Case cases[] = {
      {"plain.html", "plain.html", "nothing to escape"},
      {"caf\xc3\xa9 \xe6\x97\xa5.html", "caf\xc3\xa9 \xe6\x97\xa5.html", "UTF-8 stays as it is"},
      {"a b'c\\d.html", "a b'c\\d.html", "quotes and backslashes alone need no quoting"},
      {"", "", "empty"},
      {"\x1b[2Jx", "$'\\x1b[2Jx'", "clear screen"},
      {"\x1b]0;owned\x07.html", "$'\\x1b]0;owned\\x07.html'", "retitle the window"},
      {"one\ntwo", "$'one\\ntwo'", "a forged second line"},
      {"tab\there\r", "$'tab\\there\\r'", "tab and carriage return"},
      {"del\x7f", "$'del\\x7f'", "DEL"},
      {"c1\xc2\x9b" "2J", "$'c1\\xc2\\x9b2J'", "the 8-bit CSI, in UTF-8"},
      {"caf\xe9.html", "$'caf\\xe9.html'", "Latin-1, not UTF-8"},
      {"\xc0\xaf", "$'\\xc0\\xaf'", "overlong '/'"},
      {"\xed\xa0\x80", "$'\\xed\\xa0\\x80'", "a surrogate in UTF-8 form"},
      {"\xf4\x90\x80\x80", "$'\\xf4\\x90\\x80\\x80'", "above U+10FFFF"},
      {"cut\xe6\x97", "$'cut\\xe6\\x97'", "a sequence cut short"},
      {std::string("nul\0x", 5), "$'nul\\x00x'", "NUL"},
      // Once quoted, quotes and backslashes are escaped so that the name reads back whole.
      {"it's\\\n", "$'it\\'s\\\\\\n'", "quote, backslash and newline"},
      {"\xc3\xa9\n", "$'\xc3\xa9\\n'", "UTF-8 kept inside quotes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NameForTerminal(c.name), c.shown);
    EXPECT_EQ(ShownName(c.name, true), c.shown);
    EXPECT_EQ(ShownName(c.name, false), c.name);  // raw bytes when not on a terminal
  }
}

// No byte that starts a terminal's control sequence, and no line end, ever
// comes out: every one of the 256 bytes, alone and after a letter.
TEST(NameForTerminal, NoByteReachesTheTerminalRaw) {
  for (int byte = 0; byte < 256; ++byte) {
    for (const std::string& name : {std::string(1, static_cast<char>(byte)),
                                    "a" + std::string(1, static_cast<char>(byte)) + "b"}) {
      const std::string shown = NameForTerminal(name);
      for (char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 0x20 || u == 0x7f || u >= 0x80) << "byte " << byte;
      }
    }
  }
}

TEST(IsUtf8, WellFormedOnly) {
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  EXPECT_TRUE(IsUtf8("\xf4\x8f\xbf\xbf"));  // U+10FFFF
  EXPECT_TRUE(IsUtf8(std::string("\0", 1)));
  EXPECT_FALSE(IsUtf8("\x80"));
  EXPECT_FALSE(IsUtf8("\xe0\x80\x80"));  // overlong
  EXPECT_FALSE(IsUtf8("\xed\xbf\xbf"));  // surrogate
  EXPECT_FALSE(IsUtf8("\xc3"));
  EXPECT_FALSE(IsUtf8("\xff"));
}

}  // namespace
}  // namespace pagewash::cli
