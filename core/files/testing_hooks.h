#pragma once

// Switches that let the tests and the benchmarks drive the file layer into
// states a real file system reaches only by chance: a full disk, another
// program swapping a file in between two steps, no unnamed files, no
// io_uring. Only tests, benchmarks and the realisations that implement the
// switches include this header; the program never turns them on.

#include <cstdint>
#include <string>

namespace pagewash::file_io {

// Makes writes fail once `after_bytes` bytes have been written in total
// since the call, as a full disk would; a negative count turns that off
// (the default).
void SetWriteFailureForTesting(std::int64_t after_bytes);

// Moments at which a test may change the file system under a conversion.
enum class TestingMoment {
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

// Calls `hook` with the moment and the path concerned (the input's, then
// the output's), so that a test can put another file in its place; nullptr
// turns it off (the default).
void SetHookForTesting(void (*hook)(TestingMoment moment, const std::string& path));

#if defined(__linux__)
// flush_linux.h says what each way is; the switch sits below the flushing
// it steers, so it names the type without taking in its header.
enum class FlushWay;

// Makes BeginReplacement behave as on a file system without unnamed files
// (O_TMPFILE): the new file gets a short name from the start. False, the
// default, turns that off.
void SetNoUnnamedFilesForTesting(bool no_unnamed);

// Makes FlushEach take no better way than `best` (kSubmittedTogether, the
// default, allows all), as where io_uring is refused.
void SetBestFlushWayForTesting(FlushWay best);
#endif

}  // namespace pagewash::file_io
