#pragma once

// The conversion a worker of the runner makes of its turn: its files as one
// batch, each converted as ConvertFileWithOutcome would, their flushes to
// the disk shared. pagewash-cli and the window's drop both convert so.

#include <cstdint>
#include <vector>

#include "app/cli/runner/parallel_runner.h"
#include "core/convert.h"

namespace pagewash::cli {

// The content of the files converted at one time stays under this, so that
// many jobs over large files cannot take all memory; a larger file runs alone.
constexpr std::int64_t kContentBudget = std::int64_t{1} << 30;

// A walked file is converted by its name in its open folder, any other by
// its path; a job's own overwrite choice, where it has one, overrides the
// run's. Fits ParallelRunner's Converter.
void ConvertAsOneBatch(const std::vector<FileJob>& jobs, ConversionOptions options,
                       std::vector<ConversionOutcome>& outcomes);

}  // namespace pagewash::cli
