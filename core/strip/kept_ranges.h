#pragma once

// Script removal that moves nothing: the content stays where it is (a
// read-only mapping of a big file) and the result is the list of its byte
// ranges that remain, in order, ready to be written out with one gathering
// write per batch of ranges.

#include <cstddef>
#include <cstdint>

#include "core/strip/kept_range_list.h"

namespace pagewash {

// Fills `kept` with the ranges of `bytes` [0, length) whose bytes, joined in
// order, are exactly what StripScriptBlocks leaves of the same content.
// `length` is below 2^31.
// Never reads at or past `length`. False when more than `most_ranges`
// ranges would be needed (content that alternates cuts and kept bytes at
// every few positions): `kept` is then incomplete, and the scan may go on
// with ResumeKeptRanges.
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
// pass in place (strip_kernels.h); each gives the same ranges. The tests and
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

// The AVX2 one, built in kept_ranges_avx2.cpp; nullptr when the build has
// none. Call only where the processor has AVX2.
RangeKernel::Find Avx2KeptRangesFunction();

// FindKeptRanges with one kernel: a scan from the start.
bool FindKeptRangesWith(const RangeKernel& kernel, const char* bytes, std::size_t length,
                        std::size_t most_ranges, KeptRanges& kept);

}  // namespace detail
}  // namespace pagewash
