#pragma once

// pagewash-cli --diff: each changed file as a unified diff that patch -p1
// and git apply take from the folder the paths are relative to.
//
//   --- a/site/index.html
//   +++ b/site/index.html
//   @@ -1,4 +1,4 @@
//    <html>
//   -<head><script>eval(atob("..."))</script>
//   +<head>
//    <title>Home</title>
//
// A path that holds a blank, a quote, a backslash, a control byte or a
// byte above 0x7F is written quoted, as git writes it ("a/caf\303\251 x");
// both tools read that form back byte for byte. On Windows the path's "\"
// separators are written as "/".
//
// On a terminal the diff is for reading: colours as git's (NO_COLOR turns
// them off), and every byte a terminal could act on (controls, a carriage
// return but the one before a line feed, bytes that are not UTF-8) written
// as \xNN, so that the content of a page cannot move the cursor or hide a
// line. Anywhere else the hunks' bytes go out as they are.

#include <string>
#include <string_view>

namespace pagewash::cli {

struct DiffLook {
  bool on_terminal = false;
  bool colour = false;  // only on a terminal
};

// True unless NO_COLOR is set (to anything but the empty string); on
// Windows always false, where a console shows no escape sequences unless
// asked to.
bool ColourAllowed();

// `name` as a diff header writes it after "a/" or "b/", quoted when needed.
std::string DiffHeaderPath(std::string_view prefix, std::string_view path);

// The "---" and "+++" lines and the hunks (unified_diff.h) of one file.
std::string DiffForFile(std::string_view path, std::string_view hunks, const DiffLook& look);

}  // namespace pagewash::cli
