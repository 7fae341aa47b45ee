#include "core/mapped_conversion.h"

#include <cstdint>
#include <utility>

#include "core/result_writing.h"
#include "core/strip/content_block.h"
#include "core/strip/kept_ranges.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/strip.h"

namespace pagewash::detail {
namespace {

// At 8 bytes a range, this many take 2 MiB (3 while the list grows), so
// that a big input costs at most its mapping plus a few MiB. Ordinary pages
// need one range per removed block or two; content with more cuts has its
// ranges written out each time the list fills, and the list reused.
constexpr std::size_t kMostRanges = std::size_t{1} << 18;

// Content whose first full list of ranges came from fewer bytes than this
// a range has cuts every few dozen bytes or closer; below
// kDenseInMemoryBelow it is read into memory, which was measured faster
// there: with a range every 18 bytes, 0.06-0.12 s of processor time
// against 0.18-0.19 s written out, about even at 32 to 50 bytes, and
// slower from 100 on (48 MiB files).
constexpr std::size_t kInMemoryRangeBytes = 32;

// The fallback for content dense with cuts: read whole into memory, from the
// file (the mapping goes first, so that its pages and the block are not
// both counted against the process), stripped in place, written as one
// range.
SkipReason StripInMemory(MappedInput& mapped, ContentBlock& block, KeptRanges& kept) {
  const std::size_t size = mapped.size();
  mapped.Unmap();
  if (!block.Allocate(size)) return SkipReason::kOutOfMemory;
  if (!file_io::ReadWhole(mapped.input, block.get(), static_cast<std::int64_t>(size))) {
    return SkipReason::kNotReadWhole;
  }
  ContentBuffer buffer{block.get(), static_cast<std::int32_t>(size)};
  kept.ranges.clear();
  StripScriptBlocks(buffer, &kept.blocks_removed);
  kept.total = static_cast<std::size_t>(buffer.length);
  if (buffer.length > 0) kept.ranges.push_back(KeptRange{0, static_cast<std::uint32_t>(kept.total)});
  return SkipReason::kNone;
}

// Goes on with a scan that stopped as its list filled, to its end: each
// time the list fills, the ranges that no later cut can take back are
// written to `replacement` (none for a dry run, which only counts) and
// taken off the list; what is left at the end is for the caller to write.
// Where a chain of joined tags holds all of them back, the list grows to
// twice its size instead.
SkipReason WriteOutAsTheListFills(const MappedInput& mapped, file_io::Replacement* replacement,
                                  KeptRanges& kept) {
  std::size_t most_ranges = kMostRanges;
  while (!kept.scan.done) {
    const std::size_t writable = kept.scan.writable;
    if (replacement != nullptr && writable > 0) {
      const SkipReason written =
          file_io::WriteReplacementRanges(*replacement, mapped.bytes(), kept.ranges.data(), writable);
      // As for the last write: a vanished page of a file that shrank, or
      // a full disk.
      if (written != SkipReason::kNone) {
        return UnchangedSinceMapped(mapped) ? written : SkipReason::kChangedMeanwhile;
      }
    }
    DropWrittenRanges(kept, writable);
    most_ranges = writable == 0 ? 2 * kept.ranges.size() : kMostRanges;
    bool complete = false;
    const SkipReason scanned = FindKeptRangesInMapping(mapped, most_ranges, kept, complete);
    if (scanned != SkipReason::kNone) return scanned;
  }
  return SkipReason::kNone;
}

}  // namespace

void PrepareFromMapping(MappedInput& mapped, const file_io::EntryAt& output,
                        ConversionOptions options, PreparedConversion& prepared) {
  ConversionOutcome& outcome = prepared.outcome;
  const std::size_t size = mapped.size();
  KeptRanges kept;
  // All the room the list may take, at once: only the part filled becomes
  // resident, and the list is never copied as it grows.
  kept.ranges.reserve(kMostRanges + 1);
  bool complete = false;
  if (ChoosesOrListsBlocks(options)) {
    // The chosen blocks' ranges have no bound but the blocks themselves:
    // one range per removed block at most.
    const BlockSelection every;
    complete = true;
    outcome.skipped = FindSelectedRangesInMapping(
        mapped, options.selection ? *options.selection : every, kept,
        options.list_blocks ? &outcome.blocks : nullptr);
  } else {
    outcome.skipped = FindKeptRangesInMapping(mapped, kMostRanges, kept, complete);
  }
  if (outcome.skipped != SkipReason::kNone) return;
  ContentBlock block;
  if (!complete && size < kDenseInMemoryBelow &&
      kept.scan.opening < kMostRanges * kInMemoryRangeBytes) {
    outcome.skipped = StripInMemory(mapped, block, kept);
    if (outcome.skipped != SkipReason::kNone) return;
    complete = true;
  }
  // Where the input was found goes with the new file, for the last look
  // before the rename (a "~" file's input must still stand there, as it was
  // read); the input's descriptor stays with the mapping, to be asked after
  // the writes.
  file_io::Input found_only;
  found_only.found = mapped.input.found;
  // More ranges than the list holds: with that many cuts there is
  // something to remove, so the new file is begun now and written as the
  // scan goes on; a dry run only finishes the scan.
  file_io::Replacement replacement;
  const bool begun_early = !complete && !options.dry_run;
  if (begun_early) {
    outcome.skipped = BeginNewFile(output, options, prepared.input, found_only, replacement);
    if (outcome.skipped != SkipReason::kNone) return;
  }
  if (!complete) {
    outcome.skipped = WriteOutAsTheListFills(mapped, begun_early ? &replacement : nullptr, kept);
    if (outcome.skipped != SkipReason::kNone) return;
  }
  const char* const source = mapped.IsMapped() ? mapped.bytes() : block.get();
  outcome.blocks_removed = kept.blocks_removed;
  outcome.blocks_kept = kept.blocks_kept;
  outcome.bytes_removed = static_cast<std::int64_t>(size - kept.total);
  // The pages were read while the writes went on: the file must be
  // unchanged after them, or nothing is placed.
  FinishPreparing(output, options, found_only,
                  ResultBytes{source, kept.ranges.data(), kept.ranges.size(), &mapped},
                  replacement, prepared);
}

}  // namespace pagewash::detail
