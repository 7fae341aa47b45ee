#include "core/convert.h"

#include <cstdint>
#include <string>

#include "core/content_block.h"
#include "core/conversion_batch.h"
#include "core/conversion_steps.h"
#include "core/file_io.h"
#include "core/path.h"
#include "core/strip.h"

namespace pagewash {
namespace {

// The content buffer counts its bytes in a signed 32-bit length.
constexpr std::int64_t kLargestInput = INT32_MAX;

using Block = ContentBlock;

// Reads the whole input into a zero-filled block of exactly its size. Leaves
// `buffer` empty and says why when the input is not a regular file that
// could be read whole: such a file is skipped, for whatever the block would
// hold then is not the file's content. The input is closed on return.
SkipReason ReadInput(const file_io::EntryAt& entry, Block& block, ContentBuffer& buffer,
                     file_io::FileFacts& facts) {
  file_io::Input input;
  const SkipReason opened = file_io::OpenInput(entry, input);
  if (opened != SkipReason::kNone) return opened;
  if (input.size > kLargestInput) return SkipReason::kTooLarge;
  facts = input.facts;

  if (input.size > 0) {
    if (!block.Allocate(static_cast<std::size_t>(input.size))) return SkipReason::kOutOfMemory;
  }
  // Also false when the file grew or shrank under a writer that POSIX did
  // not keep out.
  if (!file_io::ReadWhole(input, block.get(), input.size)) return SkipReason::kNotReadWhole;

  buffer.bytes = block.get();
  buffer.length = static_cast<std::int32_t>(input.size);
  return SkipReason::kNone;
}

// Writes the stripped content to a new file waiting to replace `output`;
// the reason it cannot be, or kNone with `replacement` filled in.
SkipReason WriteResult(const file_io::EntryAt& output, ConversionOptions options,
                       const file_io::FileFacts& input, const ContentBuffer& buffer,
                       file_io::Replacement& replacement) {
  // The result goes to a new file in the output's folder; putting that in
  // place in one step later means that a full disk, a failed write or the
  // end of the process leaves the output either as it was or holding the
  // whole result.
  file_io::Replacement made;
  const SkipReason begun = file_io::BeginReplacement(output, options.overwrite, input, made);
  if (begun != SkipReason::kNone) return begun;
  const SkipReason written = file_io::WriteReplacement(made, buffer.bytes,
                                                       static_cast<std::size_t>(buffer.length));
  if (written != SkipReason::kNone) return written;
  replacement = std::move(made);
  return SkipReason::kNone;
}

}  // namespace

namespace detail {

file_io::EntryAt OutputEntryFor(const file_io::EntryAt& input, bool overwrite) {
  if (overwrite) return input;
  return file_io::EntryAt{input.folder, "~" + input.name, OutputPathFor(input.path, false)};
}

void PrepareConversion(const file_io::EntryAt& input, ConversionOptions options,
                       PreparedConversion& prepared) {
  ConversionOutcome& outcome = prepared.outcome;
  outcome = ConversionOutcome();
  Block block;
  ContentBuffer buffer{nullptr, 0};
  // The input is closed before the output is touched, for with the overwrite
  // flag set they are the same file.
  outcome.skipped = ReadInput(input, block, buffer, prepared.input);
  if (outcome.skipped != SkipReason::kNone) return;

  const std::int32_t old_length = buffer.length;
  if (buffer.length > 0) StripScriptBlocks(buffer, &outcome.blocks_removed);
  outcome.bytes_removed = old_length - buffer.length;
  // Rewriting a file with its own bytes would only give it a new inode and
  // new times.
  if (options.overwrite && options.keep_unchanged && outcome.bytes_removed == 0) return;

  const file_io::EntryAt output = OutputEntryFor(input, options.overwrite);
  outcome.skipped =
      options.dry_run
          ? file_io::CheckReplacement(output, options.overwrite, prepared.input)
          : WriteResult(output, options, prepared.input, buffer, prepared.replacement);
  if (outcome.skipped != SkipReason::kNone) {
    outcome.blocks_removed = 0;
    outcome.bytes_removed = 0;
  }
}

}  // namespace detail

std::string OutputPathFor(const std::string& path, bool overwrite) {
  if (overwrite) return path;
  const std::size_t name_start = path::NameStart(path);
  std::string output;
  output.reserve(path.size() + 1);
  output.append(path, 0, name_start).append(1, '~').append(path, name_start,
                                                           std::string::npos);
  return output;
}

void ConvertFile(const std::string& path, bool overwrite) {
  ConvertFileWithOutcome(path, ConversionOptions{overwrite, false, false});
}

ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options) {
  ConversionBatch batch(1);
  batch.Convert(path, options);
  batch.Finish();
  return batch.outcomes().front();
}

const char* SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNone: return "";
    case SkipReason::kMissing: return "no such file";
    case SkipReason::kFolder: return "a folder";
    case SkipReason::kNotRegularFile: return "not a regular file";
    case SkipReason::kAccessDenied: return "permission denied";
    case SkipReason::kReadOnly: return "read-only";
    case SkipReason::kHeldOpen: return "held open by another program";
    case SkipReason::kUnsafeLink: return "a link that is not followed";
    case SkipReason::kTooLarge: return "too large";
    case SkipReason::kNotReadWhole: return "could not be read whole";
    case SkipReason::kOutOfMemory: return "out of memory";
    case SkipReason::kNameTooLong: return "name too long";
    case SkipReason::kCannotCreate: return "cannot create a file beside it";
    case SkipReason::kDiskFull: return "disk full";
    case SkipReason::kWriteFailed: return "could not be written";
    case SkipReason::kInputAtOutputName: return "its ~ name is the file itself";
    case SkipReason::kChangedMeanwhile: return "changed while being converted";
    case SkipReason::kTooManyOpenFiles: return "too many open files";
  }
  return "skipped";
}

}  // namespace pagewash
