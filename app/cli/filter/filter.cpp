#include "app/cli/filter/filter.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "app/cli/filter/block_spill.h"
#include "app/cli/filter/filter_source.h"
#include "app/cli/report/name_display.h"
#include "app/cli/report/report_text.h"
#include "app/cli/base/standard_streams.h"
#include "core/strip/stream_strip.h"

namespace pagewash::cli {
namespace {

// As much as one read of a pipe gives at a time on Linux.
constexpr std::size_t kReadSize = 64 * 1024;

int InputFailed(const std::string& input, const std::string& reason) {
  const std::string shown =
      input == "-" ? std::string("standard input") : ShownName(input, IsTerminal(Stream::kErr));
  WriteText(Stream::kErr, "pagewash-cli: " + shown + ": cannot be read: " + reason + "\n");
  return 1;
}

// An open block holds at most about this much in memory; what comes after
// waits in a temporary file, in case the block never closes.
constexpr std::size_t kMostHeldInMemory = std::size_t{4} << 20;

// The filter cannot go on without the bytes it set aside: what it wrote so
// far stands, and the run fails as an input that could not be read would.
int SpillFailed(const std::string& reason) {
  WriteText(Stream::kErr, "pagewash-cli: cannot set aside a long unclosed script block: " +
                              reason + "\n");
  return 1;
}

bool Put(const std::string& bytes) {
  std::string reason;
  if (WriteText(Stream::kOut, bytes, &reason)) return true;
  WriteText(Stream::kErr, OutputFailedLine(reason));
  return false;
}

// Writes the bytes set aside, from the first on, to standard output.
int PutSpill(const BlockSpill& spill, char* buffer) {
  std::string reason;
  for (std::int64_t at = 0; at < spill.size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(kReadSize, spill.size - at));
    const long got = ReadFromSpill(spill, at, buffer, want, reason);
    if (got <= 0) return SpillFailed(got < 0 ? reason : "it ended early");
    if (!Put(std::string(buffer, static_cast<std::size_t>(got)))) return 2;
    at += got;
  }
  return 0;
}

}  // namespace

int RunFilter(const std::string& input) {
  FilterSource source;
  std::string reason;
  if (!OpenFilterSource(input, source, reason)) return InputFailed(input, reason);

  const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  StreamStripper stripper;
  BlockSpill spill;
  std::int64_t blocks_seen = 0;
  std::string out, aside;
  while (true) {
    const long got = ReadFilterSource(source, buffer.get(), kReadSize, reason);
    if (got < 0) return InputFailed(input, reason);
    if (got == 0) break;
    out.clear();
    FeedStreamStripper(stripper, std::string_view(buffer.get(), static_cast<std::size_t>(got)),
                       out);
    if (!Put(out)) return 2;
    // What was set aside went with its block.
    if (stripper.blocks_removed != blocks_seen) {
      blocks_seen = stripper.blocks_removed;
      spill.size = 0;
    }
    if (stripper.block.size() >= kMostHeldInMemory) {
      aside.clear();
      SetOpenBlockAside(stripper, aside);
      if (!spill.file.IsOpen() && !OpenBlockSpill(spill, reason)) return SpillFailed(reason);
      if (!AppendToSpill(spill, aside, reason)) return SpillFailed(reason);
    }
  }
  // An open block never closed: it stays, set-aside bytes in their place.
  std::string after;
  out.clear();
  FinishStreamStripper(stripper, out, after);
  if (!Put(out)) return 2;
  if (const int status = PutSpill(spill, buffer.get()); status != 0) return status;
  return Put(after) ? 0 : 2;
}

}  // namespace pagewash::cli
