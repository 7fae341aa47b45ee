#pragma once

// The points at which tests and benchmarks steer the file layer into states
// a real file system reaches only by chance: a full disk, another program
// swapping a file in between two steps, no unnamed files, no io_uring. The
// realisations and the batch's background flush call them; two libraries
// define them. The programs get layer_seam_plain*.cpp, where every answer
// is the file system's own and no moment stops, so they carry no switch at
// all; tests and benchmarks link testing_hooks.cpp instead, whose switches
// testing_hooks.h sets.

#include <cstddef>
#include <string>

namespace pagewash::file_io {

#if defined(__linux__)
// flush_linux.h says what each way is; the seam sits below the flushing it
// steers, so it names the type without taking in its header.
enum class FlushWay;
#endif

namespace seam {

// Moments at which a test may change the file system under a conversion.
enum class Moment {
  kInputLookedAt,  // the input's entry was looked at, not opened yet
  kInputRead,      // the input was read and closed, the output not looked at
  // Linux, a leased file being replaced: the new file has just taken its
  // name by an exchange, the old one still stands, leased, at the new
  // file's short name (or, where it is its own backup, by a rename, the old
  // one standing at its backup name); whether a writer came is looked at
  // next. The path is the output's name in its folder.
  kNamesExchanged,
  kNewFileNamed,   // the new file stands under its short name, not yet in place
  // A batch's group of new files is about to be flushed in the thread that
  // flushes while the next files are converted; the path is empty.
  kFlushInBackground,
};

// The conversion is at `moment`; `path` is the file concerned (the input's,
// then the output's).
void Reached(Moment moment, const std::string& path);

// How many of the `request` bytes the next write may put: all of them, or
// fewer, down to 0 (fail as a full disk would), while an injected failure
// is due.
std::size_t WritableNow(std::size_t request);

// Counts bytes that a write put, against an injected failure.
void CountWritten(std::size_t put);

#if defined(__linux__)
// True where BeginReplacement must behave as on a file system without
// unnamed files (O_TMPFILE): the new file gets a short name from the start.
bool NoUnnamedFiles();

// The best way FlushEach may take (kSubmittedTogether allows all).
FlushWay BestFlushWay();
#endif

}  // namespace seam
}  // namespace pagewash::file_io
