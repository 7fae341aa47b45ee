#pragma once

// The program's standard streams, one realisation per platform. Text is
// UTF-8 on Windows, where a console is written in UTF-16 so that every name
// shows as it is, and plain bytes elsewhere.

#include <cstddef>
#include <string_view>

namespace pagewash::cli {

enum class Stream { kOut, kErr };

// Writes all of `text`; a stream that is closed or full loses it silently.
void WriteText(Stream stream, std::string_view text);

// True when the stream is a terminal (a console on Windows).
bool IsTerminal(Stream stream);

// Reads what standard input has, up to `size` bytes, waiting for at least
// one. 0 at its end; -1 when it cannot be read.
long ReadStandardInput(char* into, std::size_t size);

// The width of the terminal behind standard error, 80 when unknown.
int TerminalWidth();

}  // namespace pagewash::cli
