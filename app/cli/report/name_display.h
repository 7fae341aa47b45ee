#pragma once

// How a file name is shown to a person. On a terminal a name must not be
// able to move the cursor, retitle the window or start a line of its own,
// so control bytes and bytes that are not UTF-8 are written as escapes.

#include <string>
#include <string_view>

namespace pagewash::cli {

// True when every byte of `name` is part of well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(std::string_view name);

// `name` as it is, when it holds nothing a terminal could act on; otherwise
// the whole name quoted as the shell's $'...' would read it back, as ls
// does: $'a\x1b[2Jb', $'two\nlines', $'caf\xe9'. Controls are C0 bytes, DEL
// and the C1 range U+0080 to U+009F (some terminals act on those too).
std::string NameForTerminal(std::string_view name);

// NameForTerminal when `on_terminal`, the raw bytes otherwise.
std::string ShownName(std::string_view name, bool on_terminal);

}  // namespace pagewash::cli
