#pragma once

// The program's standard streams, one realisation per platform. Text is
// UTF-8 on Windows, where a console is written in UTF-16 so that every name
// shows as it is, and plain bytes elsewhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace pagewash::cli {

enum class Stream { kOut, kErr };

// Writes all of `text`, however many calls that takes; true when all of it
// went out (also when `text` is empty). False when the stream stopped taking
// it: a pipe whose reader has gone (on POSIX only when SIGPIPE does not end
// the process first), a full disk behind a redirection, a closed or missing
// handle; `reason`, when not null, then holds the system's words for it.
// What was written before the failure stays written.
//
// Standard output failing ends a run: its caller starts no further file,
// prints OutputFailedLine (report_text.h) to standard error and exits with
// 2, as a report that cannot be delivered makes the run's result unknown to
// whoever reads it. Standard error failing is ignored: there is nowhere
// left to say so.
bool WriteText(Stream stream, std::string_view text, std::string* reason = nullptr);

// True when the stream is a terminal (a console on Windows).
bool IsTerminal(Stream stream);

// Reads what standard input has, up to `size` bytes, waiting for at least
// one. 0 at its end; -1 when it cannot be read.
long ReadStandardInput(char* into, std::size_t size);

// The width of the terminal behind standard error, 80 when unknown.
int TerminalWidth();

}  // namespace pagewash::cli
