// The filter with a selection of blocks: a block is judged on all of its
// bytes, which a stream gives only once the block has closed, so the
// content is read whole first, up to what a content buffer holds (2 GiB).
#include <cstdint>
#include <string>

#include "app/cli/filter/filter.h"
#include "app/cli/filter/filter_source.h"
#include "app/cli/report/name_display.h"
#include "app/cli/report/report_text.h"
#include "app/cli/base/standard_streams.h"
#include "core/strip/selected_blocks.h"

namespace pagewash::cli {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kLargest = INT32_MAX;

int InputFailed(const std::string& input, const std::string& reason) {
  const std::string shown =
      input == "-" ? std::string("standard input") : ShownName(input, IsTerminal(Stream::kErr));
  WriteText(Stream::kErr, "pagewash-cli: " + shown + ": cannot be read: " + reason + "\n");
  return 1;
}

}  // namespace

int RunSelectedFilter(const std::string& input, const BlockSelection& selection) {
  FilterSource source;
  std::string reason;
  if (!OpenFilterSource(input, source, reason)) return InputFailed(input, reason);
  std::string content;
  while (true) {
    const std::size_t at = content.size();
    if (at + kReadSize > kLargest + kReadSize) {
      return InputFailed(input, "larger than 2 GiB, more than a chosen removal takes");
    }
    content.resize(at + kReadSize);
    const long got = ReadFilterSource(source, content.data() + at, kReadSize, reason);
    if (got < 0) return InputFailed(input, reason);
    content.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > kLargest) {
    return InputFailed(input, "larger than 2 GiB, more than a chosen removal takes");
  }
  ContentBuffer buffer{content.data(), static_cast<std::int32_t>(content.size())};
  content.resize(static_cast<std::size_t>(
      StripSelectedBlocks(buffer, selection, nullptr, nullptr, nullptr)));
  if (WriteText(Stream::kOut, content, &reason)) return 0;
  WriteText(Stream::kErr, OutputFailedLine(reason));
  return 2;
}

}  // namespace pagewash::cli
