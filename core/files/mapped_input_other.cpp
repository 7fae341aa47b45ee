// Platforms without the mapping of core/files/linux/mapped_input_linux.cpp: every
// input is read into memory.
#include "core/files/mapped_input.h"

namespace pagewash {

void MappedInput::Unmap() {
  bytes_ = nullptr;
  size_ = 0;
}

bool MapInput(file_io::Input&, MappedInput&) { return false; }

SkipReason FindKeptRangesInMapping(const MappedInput&, std::size_t, KeptRanges&,
                                   bool& complete) {
  complete = false;
  return SkipReason::kChangedMeanwhile;
}

SkipReason FindSelectedRangesInMapping(const MappedInput&, const BlockSelection&, KeptRanges&,
                                       std::vector<BlockSpan>*) {
  return SkipReason::kChangedMeanwhile;
}

bool UnchangedSinceMapped(const MappedInput&) { return false; }

}  // namespace pagewash
