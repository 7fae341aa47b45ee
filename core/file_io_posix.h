#pragma once

// What the POSIX file layer offers beyond file_io.h: a switch for its tests.

namespace pagewash::file_io {

// Makes BeginReplacement behave as on a file system without unnamed files
// (O_TMPFILE): the new file gets a short name from the start. False, the
// default, turns that off.
void SetNoUnnamedFilesForTesting(bool no_unnamed);

}  // namespace pagewash::file_io
