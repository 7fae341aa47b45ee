#include "core/result_writing.h"

#include <cstdint>
#include <utility>

namespace pagewash::detail {

SkipReason WriteResultBytes(file_io::Replacement& replacement, const ResultBytes& bytes) {
  const SkipReason written =
      bytes.ranges == nullptr
          ? file_io::WriteReplacement(replacement, bytes.base, bytes.count)
          : file_io::WriteReplacementRanges(replacement, bytes.base, bytes.ranges, bytes.count);
  if (bytes.mapped == nullptr) return written;
  return UnchangedSinceMapped(*bytes.mapped) ? written : SkipReason::kChangedMeanwhile;
}

SkipReason BeginNewFile(const file_io::EntryAt& output, const ConversionOptions& options,
                        const file_io::FileFacts& facts, file_io::Input& input,
                        file_io::Replacement& replacement) {
  // The result goes to a new file in the output's folder; putting that in
  // place in one step later means that a full disk, a failed write or the
  // end of the process leaves the output either as it was or holding the
  // whole result.
  SkipReason begun =
      file_io::BeginReplacement(output, options.overwrite, facts, replacement, &input);
  if (begun == SkipReason::kNone && options.overwrite) {
    begun = file_io::KeepBackup(replacement, options.backup);
  }
  return begun;
}

void FinishPreparing(const file_io::EntryAt& output, const ConversionOptions& options,
                     file_io::Input& input, const ResultBytes& bytes,
                     file_io::Replacement& replacement, PreparedConversion& prepared) {
  ConversionOutcome& outcome = prepared.outcome;
  // Rewriting a file with its own bytes would only give it a new inode and
  // new times (and a backup of what it still holds).
  if (options.overwrite && (options.keep_unchanged || options.backup.wanted) &&
      outcome.bytes_removed == 0) {
    return;
  }
  if (options.dry_run && options.content_only) return;
  if (options.overwrite) outcome.other_links = static_cast<std::int64_t>(prepared.input.links) - 1;

  // A dry run looks at the output as the real run would with the input
  // closed.
  if (options.dry_run) input.file.Close();
  if (options.dry_run) {
    outcome.skipped = file_io::CheckReplacement(output, options.overwrite, prepared.input);
    if (outcome.skipped == SkipReason::kNone && options.overwrite) {
      outcome.skipped = file_io::CheckBackup(output, prepared.input, options.backup);
    }
  } else {
    if (replacement.state() == nullptr) {
      outcome.skipped = BeginNewFile(output, options, prepared.input, input, replacement);
    }
    if (outcome.skipped == SkipReason::kNone) outcome.skipped = WriteResultBytes(replacement, bytes);
    if (outcome.skipped == SkipReason::kNone) prepared.replacement = std::move(replacement);
  }
  if (outcome.skipped != SkipReason::kNone) {
    outcome.blocks_removed = 0;
    outcome.bytes_removed = 0;
  }
}

}  // namespace pagewash::detail
