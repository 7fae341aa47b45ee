/*
 * Runs one input through the stripper to standard output, a piece at a time, so the input is never
 * held whole by this loop. Returns the exit status: 0 when all went out, 1 when the input failed,
 * 2 when the output did.
 */
#include "app/cli/filter.h"

#include <memory>

#include "app/cli/filter_source.h"
#include "app/cli/name_display.h"
#include "app/cli/report_text.h"
#include "app/cli/standard_streams.h"
#include "core/stream_strip.h"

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

bool Put(const std::string& bytes) {
  std::string reason;
  // A piece that yields no output is fine: WriteText accepts empty text and returns true.
  if (WriteText(Stream::kOut, bytes, &reason)) return true;
  WriteText(Stream::kErr, OutputFailedLine(reason));
  return false;
}

}  // namespace

int RunFilter(const std::string& input) {
  FilterSource source;
  std::string reason;
  if (!OpenFilterSource(input, source, reason)) return InputFailed(input, reason);

  const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  StreamStripper stripper;
  std::string out;
  while (true) {
    const long got = ReadFilterSource(source, buffer.get(), kReadSize, reason);
    // Pieces already written stay written, so status 1 can follow partial output.
    if (got < 0) return InputFailed(input, reason);
    if (got == 0) break;
    out.clear();
    FeedStreamStripper(stripper, std::string_view(buffer.get(), static_cast<std::size_t>(got)),
                       out);
    if (!Put(out)) return 2;
  }
  out.clear();
  // The end of input may release last bytes from the stripper, so success is known only after this
  // final write.
  FinishStreamStripper(stripper, out);
  return Put(out) ? 0 : 2;
}

}  // namespace pagewash::cli
