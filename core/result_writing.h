#pragma once

// The end of a conversion's first half, the same whether the input was read
// into memory or scanned where it lies: what is written (nothing for a dry
// run or a file kept as it is), the new file begun and the result written to
// it, and the counts taken back where the file is skipped after all.

#include <cstddef>

#include "core/conversion_options.h"
#include "core/files/file_io.h"
#include "core/files/mapped_input.h"
#include "core/prepared_conversion.h"
#include "core/strip/kept_range_list.h"

namespace pagewash::detail {

// The bytes of a result: `count` bytes from `base` in one run (content
// stripped in memory), or with `ranges` the `count` kept ranges of `base`,
// in order (content scanned where it lies).
struct ResultBytes {
  const char* base = nullptr;
  const KeptRange* ranges = nullptr;
  std::size_t count = 0;
  // A mapped input, whose file must be unchanged once the writes are done:
  // a write from a vanished page fails, and bytes read while another
  // program wrote may be some old and some new.
  const MappedInput* mapped = nullptr;
};

// Writes `bytes` to the new file; kChangedMeanwhile where a mapped input's
// file changed meanwhile, whatever the write said.
SkipReason WriteResultBytes(file_io::Replacement& replacement, const ResultBytes& bytes);

// Begins the new file that is to replace `output`, and with `overwrite` the
// backup of `facts`' file where one is asked. `input` is the input as it was
// opened: its descriptor goes to the lease of a rewritten file, or is
// closed; where it was found goes with it, for the last look.
SkipReason BeginNewFile(const file_io::EntryAt& output, const ConversionOptions& options,
                        const file_io::FileFacts& facts, file_io::Input& input,
                        file_io::Replacement& replacement);

// Given the counts in `prepared.outcome`, writes the result to a new file
// waiting to replace `output` (to `replacement` where that was begun
// already), or for a dry run makes every check of the real run short of
// creating it; nothing for a file kept unchanged or a dry run of the
// content alone. A skip takes back the blocks and bytes counted removed.
void FinishPreparing(const file_io::EntryAt& output, const ConversionOptions& options,
                     file_io::Input& input, const ResultBytes& bytes,
                     file_io::Replacement& replacement, PreparedConversion& prepared);

}  // namespace pagewash::detail
