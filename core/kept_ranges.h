#pragma once

// Script removal that moves nothing: the content stays where it is (a
// read-only mapping of a big file) and the result is the list of its byte
// ranges that remain, in order, ready to be written out with one gathering
// write per batch of ranges.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagewash {

// Contents are below 2 GiB (the content buffer's signed 32-bit length), so
// 32 bits each: a big page's list of ranges stays half as large.
struct KeptRange {
  std::uint32_t offset;  // from the start of the content
  std::uint32_t size;    // never 0
};

struct KeptRanges {
  std::vector<KeptRange> ranges;
  std::size_t total = 0;          // bytes in all ranges together
  std::int64_t blocks_removed = 0;
  std::int64_t blocks_kept = 0;   // by a selection (selected_blocks.h)
};

// Fills `kept` with the ranges of `bytes` [0, length) whose bytes, joined in
// order, are exactly what StripScriptBlocks leaves of the same content.
// `length` is below 2^31.
// Never reads at or past `length`. False when more than `most_ranges`
// ranges would be needed (content that alternates cuts and kept bytes at
// every few positions): `kept` is then incomplete and the caller strips in
// memory instead, where such content costs nothing extra.
bool FindKeptRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept);

namespace detail {

// FindKeptRanges built on one kind of search, as StripKernel is for the
// pass in place (tag_search.h); each gives the same ranges. The tests and
// the benchmarks run every one; FindKeptRanges takes the fastest.
struct RangeKernel {
  using Find = bool (*)(const char* bytes, std::size_t length, std::size_t most_ranges,
                        KeptRanges& kept);
  const char* name;
  Find find;
};

const RangeKernel& ScalarRangeKernel();
// nullptr where the build or the processor does not offer the instructions.
const RangeKernel* Sse2RangeKernel();
const RangeKernel* Avx2RangeKernel();

// The AVX2 one, built in tag_search_avx2.cpp; nullptr when the build has
// none. Call only where the processor has AVX2.
RangeKernel::Find Avx2KeptRangesFunction();

}  // namespace detail
}  // namespace pagewash
