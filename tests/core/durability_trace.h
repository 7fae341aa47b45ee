#pragma once

// Reading what `strace -f -y` wrote of a conversion and judging the order
// of its writes, flushes and placements: a result's content must be on the
// disk before the rename (or link) that gives it the output's name, the
// outputs must take their names in the order the files came, and the
// folder must be flushed after the last of them.

#include <string>
#include <vector>

namespace pagewash::test_trace {

// One system call that matters to the order, as it completed.
struct TraceEvent {
  enum class Kind {
    kWrite,      // content written to `file`
    kFlush,      // fsync or fdatasync of `file` (a new file, or a folder)
    kFlushAll,   // syncfs: every file of the file system
    kRing,       // io_uring_enter: may carry flushes that strace cannot show
    kName,       // `file` got the name `to` (linkat)
    kRename,     // the entry `from` moved to `to`
  };
  Kind kind;
  std::string file;  // which file: "#<inode>" for an unnamed one, else its path
  std::string from;
  std::string to;
  bool succeeded = true;
};

// The events of a trace, in the order the calls returned. Lines that are not
// calls of interest, and failed writes, are left out.
std::vector<TraceEvent> ReadTrace(const std::string& text);

// What is wrong with the order, one sentence each; empty when nothing is.
// `outputs` are the full paths the conversion puts in place, in the order of
// its input; `folder` is the one folder that holds them.
std::vector<std::string> OrderProblems(const std::vector<TraceEvent>& events,
                                       const std::vector<std::string>& outputs,
                                       const std::string& folder);

}  // namespace pagewash::test_trace
