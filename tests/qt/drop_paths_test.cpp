// The paths that a dropped URI list gives, byte for byte.

#include "ui/qt/drop_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <climits>
#include <string>
#include <vector>

namespace pagewash::toolkit::qt {
namespace {

using Paths = std::vector<std::string>;

// The size is passed explicitly, so the array takes exactly the string's bytes instead of stopping
// at a terminator.
QByteArray Bytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// One list and the paths it must give, in order. An empty `expected` means that no line of the
// list gives a path.
struct Case {
  const char* why;
  std::string list;
  Paths expected;
};

// The machine's name is passed in as "myhost", so the rows about hosts give the same result on
// whatever machine runs them. An escape counts only with two hex digits after the percent sign:
// "%25" becomes "%", while in "100%.html" and "%4.html" the sign is kept as it stands.
TEST(DropPathsTest, TakesTheExactBytesOfLocalFileUris) {
  const Case cases[] = {
      {"plain path", "file:///tmp/a.html\r\n", {"/tmp/a.html"}},
      {"last line without CR LF", "file:///tmp/a.html", {"/tmp/a.html"}},
      {"lines ended by LF alone", "file:///a\nfile:///b\n", {"/a", "/b"}},
      {"order kept", "file:///b\r\nfile:///a\r\nfile:///c\r\n", {"/b", "/a", "/c"}},
      {"bytes that are not UTF-8", "file:///dir/%FF%FE.html\r\n",
       {std::string("/dir/\xFF\xFE.html")}},
      {"UTF-8 stays its bytes", "file:///tmp/%E6%97%A5%E6%9C%AC.html\r\n",
       {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC.html"}},
      {"lower-case escapes", "file:///tmp/%c3%bc.html", {"/tmp/\xC3\xBC.html"}},
      {"a lone percent stands for itself", "file:///tmp/100%.html\r\nfile:///tmp/%4.html",
       {"/tmp/100%.html", "/tmp/%4.html"}},
      {"escaped percent", "file:///tmp/100%25.html", {"/tmp/100%.html"}},
      {"escaped hash and space", "file:///tmp/a%20%23b.html", {"/tmp/a #b.html"}},
      {"an escape that ends the URI", "file:///tmp/a%20", {"/tmp/a "}},
      {"an escape cut short at the end", "file:///tmp/a%2\r\nfile:///tmp/b%",
       {"/tmp/a%2", "/tmp/b%"}},
      {"localhost", "file://localhost/tmp/a.html\r\n", {"/tmp/a.html"}},
      {"LOCALHOST, scheme in capitals", "FILE://LOCALHOST/tmp/a.html", {"/tmp/a.html"}},
      {"this machine's name", "file://myhost/tmp/a.html\r\n", {"/tmp/a.html"}},
      {"this machine's name in other letters", "file://MyHost/tmp/a.html", {"/tmp/a.html"}},
      {"no authority", "file:/tmp/a.html", {"/tmp/a.html"}},
      {"another machine", "file://server/share/c.html\r\nfile:///kept\r\n", {"/kept"}},
      {"a longer name that begins like this one", "file://myhost.example/tmp/a.html", {}},
      {"relative", "file:rel.html\r\nfile:./rel.html\r\n", {}},
      {"host and no path", "file://localhost\r\n", {}},
      {"other schemes", "https://example.com/a.html\r\nftp://x/b\r\n", {}},
      {"comment lines", "# a comment\r\nfile:///tmp/a.html\r\n", {"/tmp/a.html"}},
      {"empty lines", "\r\n\r\nfile:///tmp/a.html\r\n\r\n", {"/tmp/a.html"}},
      {"a line feed would split the path", "file:///tmp/a.html%0A/home/b.html\r\n", {}},
      {"a NUL would cut the path", "file:///home/b.html%00.txt\r\n", {}},
      {"empty list", "", {}},
  };
  // The expectation below does not end the test, so one failing row still lets the later ones run,
  // and the trace names the row.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(LocalPathsOf(Bytes(row.list), "myhost"), row.expected);
  }
}

// Here the host argument is left out, so the function has to find the machine's name by itself.
TEST(DropPathsTest, KnowsThisMachinesHostName) {
  // One byte more than the longest name, zeroed and kept out of the size given to the call, so the
  // text is terminated in any case.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  ASSERT_NE(std::string(name), "");
  EXPECT_EQ(LocalPathsOf(Bytes(std::string("file://") + name + "/tmp/a.html\r\n")),
            Paths{"/tmp/a.html"});
  // The real name with "not-" in front must count as another machine, so a match on the end of the
  // name is not enough.
  EXPECT_EQ(LocalPathsOf(Bytes("file://not-" + std::string(name) + "/tmp/a.html\r\n")),
            Paths{});
}

}  // namespace
}  // namespace pagewash::toolkit::qt
