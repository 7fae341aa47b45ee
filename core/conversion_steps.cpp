#include "core/conversion_steps.h"

#include <cstdint>
#include <string>
#include <utility>

#include "core/strip/content_block.h"
#include "core/files/file_io.h"
#include "core/mapped_conversion.h"
#include "core/files/mapped_input.h"
#include "core/output_path.h"
#include "core/result_writing.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/strip.h"
#include "core/unified_diff.h"

namespace pagewash {
namespace {

// The content buffer counts its bytes in a signed 32-bit length.
constexpr std::int64_t kLargestInput = INT32_MAX;

using Block = ContentBlock;

// Reads the whole input into a zero-filled block of exactly its size. Leaves
// `buffer` empty and says why when the input is not a regular file that
// could be read whole: such a file is skipped, for whatever the block would
// hold then is not the file's content. The input stays open in `input`
// (or in `mapped`, for a big one), for the output's steps to decide about.
// Without `may_map` every input is read into memory.
SkipReason ReadInput(const file_io::EntryAt& entry, Block& block, ContentBuffer& buffer,
                     file_io::Input& input, MappedInput& mapped, bool may_map) {
  const SkipReason opened = file_io::OpenInput(entry, input);
  if (opened != SkipReason::kNone) return opened;
  if (input.size > kLargestInput) return SkipReason::kTooLarge;
  // A big input is not read at all: it is scanned where it lies.
  if (may_map && MapInput(input, mapped)) return SkipReason::kNone;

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

// Strips as the options ask: every block by the fastest kernel, or the
// chosen ones, listed where that is asked.
void StripAsAsked(ContentBuffer& buffer, ConversionOptions options, ConversionOutcome& outcome) {
  if (!ChoosesOrListsBlocks(options)) {
    StripScriptBlocks(buffer, &outcome.blocks_removed);
    return;
  }
  const BlockSelection every;
  StripSelectedBlocks(buffer, options.selection ? *options.selection : every,
                      &outcome.blocks_removed, &outcome.blocks_kept,
                      options.list_blocks ? &outcome.blocks : nullptr);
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
  file_io::Input opened;
  MappedInput mapped;
  // A diff reads the content from the process's own copy: a mapping would
  // fault on a page of a file that another program shrinks meanwhile.
  outcome.skipped = ReadInput(input, block, buffer, opened, mapped, !options.diff);
  if (outcome.skipped != SkipReason::kNone) return;
  if (mapped.IsMapped()) {
    prepared.input = mapped.input.facts;
    PrepareFromMapping(mapped, OutputEntryFor(input, options.overwrite), options, prepared);
    return;
  }

  prepared.input = opened.facts;
  const std::int32_t old_length = buffer.length;
  // The input's bytes are kept for the diff only: the strip moves them.
  const std::string before = options.diff ? std::string(buffer.bytes, buffer.length) : "";
  if (buffer.length > 0) StripAsAsked(buffer, options, outcome);
  outcome.bytes_removed = old_length - buffer.length;
  if (options.diff && outcome.bytes_removed > 0) {
    const std::string_view after(buffer.bytes, buffer.length);
    outcome.diff = outcome.blocks.empty() ? DiffOfRemoval(before, after)
                                          : DiffOfRemoval(before, after, outcome.blocks);
  }
  file_io::Replacement replacement;
  FinishPreparing(OutputEntryFor(input, options.overwrite), options, opened,
                  ResultBytes{buffer.bytes, nullptr, static_cast<std::size_t>(buffer.length)},
                  replacement, prepared);
}

}  // namespace detail

}  // namespace pagewash
