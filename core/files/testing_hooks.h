#pragma once

// Switches that let the tests and the benchmarks drive the file layer into
// states a real file system reaches only by chance (layer_seam.h). They live
// in pagewash_testing_hooks, which only tests and benchmarks link: the
// programs have the plain seam and none of these functions.

#include <cstdint>
#include <string>

#include "core/files/layer_seam.h"

namespace pagewash::file_io {

// Makes writes fail once `after_bytes` bytes have been written in total
// since the call, as a full disk would; a negative count turns that off
// (the default).
void SetWriteFailureForTesting(std::int64_t after_bytes);

// Calls `hook` at each moment with the path concerned (the input's, then
// the output's), so that a test can put another file in its place; nullptr
// turns it off (the default).
void SetHookForTesting(void (*hook)(seam::Moment moment, const std::string& path));

#if defined(__linux__)
// Makes BeginReplacement behave as on a file system without unnamed files
// (O_TMPFILE): the new file gets a short name from the start. False, the
// default, turns that off.
void SetNoUnnamedFilesForTesting(bool no_unnamed);

// Makes FlushEach take no better way than `best` (kSubmittedTogether, the
// default, allows all), as where io_uring is refused.
void SetBestFlushWayForTesting(FlushWay best);
#endif

}  // namespace pagewash::file_io
