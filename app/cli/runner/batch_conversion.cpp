#include "app/cli/runner/batch_conversion.h"

#include <string>

#include "core/conversion_batch.h"

namespace pagewash::cli {
namespace {

// The folder part of a walked file's path, as the batch names it: without
// the separator before the name, unless that separator is the root.
std::string FolderPathOf(const FileJob& job) {
  std::size_t end = job.name_start;
  if (end > 1) --end;
  return job.path.substr(0, end);
}

}  // namespace

void ConvertAsOneBatch(const std::vector<FileJob>& jobs, ConversionOptions options,
                       std::vector<ConversionOutcome>& outcomes) {
  ConversionBatch batch;
  // A path from a list may hold a NUL byte (a NUL-separated list read
  // without -0); the system would take it as the shorter name before the
  // NUL, another file. No file has such a name.
  const auto unnamable = [](const FileJob& job) {
    return job.path.find('\0') != std::string::npos;
  };
  const bool run_overwrites = options.overwrite;
  for (const FileJob& job : jobs) {
    if (unnamable(job)) continue;
    if (options.backup.under) options.backup.relative = job.backup_path;
    options.overwrite = job.overwrite.value_or(run_overwrites);
    if (job.folder) {
      batch.ConvertInFolder(job.folder, FolderPathOf(job), job.path.substr(job.name_start),
                            options);
    } else {
      batch.Convert(job.path, options);
    }
  }
  batch.Finish();
  outcomes.clear();
  std::size_t next = 0;
  for (const FileJob& job : jobs) {
    if (unnamable(job)) {
      ConversionOutcome missing;
      missing.skipped = SkipReason::kMissing;
      outcomes.push_back(missing);
    } else {
      outcomes.push_back(batch.outcomes()[next++]);
    }
  }
}

}  // namespace pagewash::cli
