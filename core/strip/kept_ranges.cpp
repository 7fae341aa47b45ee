#include "core/strip/kept_ranges.h"

#include <vector>

#include "core/strip/kept_ranges_pass.h"
#include "core/strip/strip_pass.h"
#include "core/strip/strip_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)  // SSE2 is part of x86-64
#define PAGEWASH_SSE2 1
#include "core/strip/sse2_ops.h"
#include "core/strip/vector_search.h"
#endif

namespace pagewash {
namespace detail {
namespace {

bool FindScalarRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                      KeptRanges& kept) {
  return KeptRangesPass<ScalarSearch>(bytes, length, most_ranges, kept);
}

constexpr RangeKernel kScalarRanges{"scalar", FindScalarRanges};

#if defined(PAGEWASH_SSE2)
bool FindSse2Ranges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return KeptRangesPass<VectorFind<Sse2Ops>>(bytes, length, most_ranges, kept);
}

constexpr RangeKernel kSse2Ranges{"sse2", FindSse2Ranges};
#endif

const RangeKernel& FastestRangeKernel() {
  static const RangeKernel& fastest = []() -> const RangeKernel& {
    if (const RangeKernel* avx2 = Avx2RangeKernel()) return *avx2;
    if (const RangeKernel* sse2 = Sse2RangeKernel()) return *sse2;
    return ScalarRangeKernel();
  }();
  return fastest;
}

}  // namespace

const RangeKernel& ScalarRangeKernel() { return kScalarRanges; }

const RangeKernel* Sse2RangeKernel() {
#if defined(PAGEWASH_SSE2)
  return &kSse2Ranges;
#else
  return nullptr;
#endif
}

// Where the AVX2 pass in place runs, so does this: one translation unit,
// one test of the processor.
const RangeKernel* Avx2RangeKernel() {
  static const RangeKernel kernel{"avx2", Avx2KeptRangesFunction()};
  static const bool usable = kernel.find != nullptr && Avx2Kernel() != nullptr;
  return usable ? &kernel : nullptr;
}

bool FindKeptRangesWith(const RangeKernel& kernel, const char* bytes, std::size_t length,
                        std::size_t most_ranges, KeptRanges& kept) {
  kept.scan = KeptRangesScan{};
  return kernel.find(bytes, length, most_ranges, kept);
}

}  // namespace detail

bool FindKeptRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                    KeptRanges& kept) {
  return detail::FindKeptRangesWith(detail::FastestRangeKernel(), bytes, length, most_ranges,
                                    kept);
}

bool ResumeKeptRanges(const char* bytes, std::size_t length, std::size_t most_ranges,
                      KeptRanges& kept) {
  const bool fits = detail::FastestRangeKernel().find(bytes, length, most_ranges, kept);
  kept.scan.writable = kept.scan.done ? 0 : WritableRanges(bytes, kept);
  return fits;
}

namespace {

// The kept part read backwards, byte by byte, across its ranges.
class KeptBackwards {
 public:
  KeptBackwards(const unsigned char* bytes, const KeptRanges& kept)
      : bytes_(bytes), ranges_(kept.ranges), range_(kept.ranges.size()) {}
  // The byte `back` places before the end (1: the last), or -1 when the
  // ranges hold fewer. Calls go back in order, one byte further each time.
  int At(std::size_t back) {
    while (back > passed_ + in_range_) {
      if (range_ == 0) return -1;
      passed_ += in_range_;
      --range_;
      in_range_ = ranges_[range_].size;
    }
    const KeptRange& range = ranges_[range_];
    return bytes_[range.offset + range.size - (back - passed_)];
  }
  // How many ranges, from the back, the last `count` bytes lie in.
  static std::size_t RangesHolding(const KeptRanges& kept, std::size_t count) {
    std::size_t ranges = 0;
    for (std::size_t held = 0; held < count && ranges < kept.ranges.size(); ++ranges) {
      held += kept.ranges[kept.ranges.size() - 1 - ranges].size;
    }
    return ranges;
  }

 private:
  const unsigned char* bytes_;
  const std::vector<KeptRange>& ranges_;
  std::size_t range_;
  std::size_t passed_ = 0;    // bytes in the ranges after range_
  std::size_t in_range_ = 0;  // bytes of range_ (0 before the first step)
};

}  // namespace

// A cut takes back the kept part's last 1 to 6 bytes only where they are
// "<" and the first letters of "script" (either case), and after that the
// same of the bytes before them, and so on: the bytes a chain of such cuts
// may take are the longest end of the kept part made of such pieces alone.
// Each piece begins at the last "<" before the end of the one after it (its
// other bytes are letters), so there is one way to split the end into
// pieces, found from the back. The seam test finds a join only in such a
// piece, so it needs no byte before them either.
std::size_t WritableRanges(const char* content, const KeptRanges& kept) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(content);
  constexpr std::size_t kMostPiece = detail::OpeningProbe::kLength - 1;
  KeptBackwards back(bytes, kept);
  std::size_t taken = 0;  // bytes at the end made of pieces
  for (;;) {
    // last[k]: the byte k places before the pieces taken so far.
    int last[kMostPiece + 1];
    std::size_t piece = 0;
    for (std::size_t k = 1; k <= kMostPiece; ++k) {
      last[k] = back.At(taken + k);
      if (last[k] < 0) break;
      if (last[k] == '<') {
        piece = k;
        break;
      }
    }
    if (piece == 0) break;
    bool letters = true;
    for (std::size_t j = 1; j < piece && letters; ++j) {
      letters = (static_cast<unsigned char>(last[piece - j]) | 0x20) ==
                detail::OpeningProbe::Byte(j);
    }
    if (!letters) break;
    taken += piece;
  }
  const std::size_t held = KeptBackwards::RangesHolding(kept, taken);
  return kept.ranges.size() - held;
}

void DropWrittenRanges(KeptRanges& kept, std::size_t count) {
  kept.ranges.erase(kept.ranges.begin(), kept.ranges.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace pagewash
