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

// Where a scan that stopped as its list filled goes on (ResumeKeptRanges).
struct KeptRangesScan {
  bool started = false;
  bool done = false;
  std::size_t opening = 0;  // stopped: the opening tag in hand begins here
  std::size_t writable = 0; // stopped (ResumeKeptRanges): WritableRanges then
};

struct KeptRanges {
  std::vector<KeptRange> ranges;
  std::size_t total = 0;          // bytes in all ranges together, written out or not
  std::int64_t blocks_removed = 0;
  std::int64_t blocks_kept = 0;   // by a selection (selected_blocks.h)
  KeptRangesScan scan;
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

// The same scan, going on where it stopped (from the start for a `kept`
// that never began one): it stops again as soon as the list holds more than
// `most_ranges`, and `kept.scan.done` says when it reached the end. In
// between, the caller may take the first `kept.scan.writable` ranges off
// the list (written out) and go on with the rest; they are counted while
// the scan runs, so that a mapping's pages are read only within it.
bool ResumeKeptRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                      KeptRanges& kept);

// How many of the list's first ranges no later step of the scan can change:
// all but those holding the kept part's last bytes, which a cut may still
// take back: the start of an opening tag that a cut joins across its seam,
// again and again for a chain of them.
std::size_t WritableRanges(const char* bytes, const KeptRanges& kept);

// Takes the first `count` ranges off the list (their bytes stay counted in
// `total`), keeping the room the list has.
void DropWrittenRanges(KeptRanges& kept, std::size_t count);

namespace detail {

// FindKeptRanges built on one kind of search, as StripKernel is for the
// pass in place (tag_search.h); each gives the same ranges. The tests and
// the benchmarks run every one; FindKeptRanges takes the fastest.
// `find` goes on as ResumeKeptRanges does.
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

// FindKeptRanges with one kernel: a scan from the start.
bool FindKeptRangesWith(const RangeKernel& kernel, const char* bytes, std::size_t length,
                        std::size_t most_ranges, KeptRanges& kept);

}  // namespace detail
}  // namespace pagewash
