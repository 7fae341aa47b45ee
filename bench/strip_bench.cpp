// Script removal against the cost of touching the same bytes at all, in the
// same run: memmove of the buffer onto itself by a small shift (read every
// byte, write it back: what a removal must do at least) and memchr of a byte
// that is not there (read alone). memcpy to a second buffer is kept as an
// extra column; above glibc's non-temporal threshold its stores bypass the
// cache, which makes it a poor yardstick.
//
// Every case works on 256 MiB, beyond the last-level cache, and every round
// starts from a fresh copy of its content made with the clock stopped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/big_buffer.h"
#include "bench/html_corpus.h"
#include "core/strip/kept_ranges.h"
#include "core/strip/strip.h"
#include "core/strip/strip_kernels.h"

namespace pagewash::bench {
namespace {

// A removed block of a typical size.
constexpr std::size_t kShift = 20;

enum class Corpus {
  kHtml,
  kRealPages,
  kScriptFree,
  kBlocksOnly,
  kNearOpening,    // "<stt" repeated: passes a "<" + "s" + "t" prefilter
  kNearClosing,    // an opening tag, then "</>" repeated
  kOwnPrefilter,   // "<sc" repeated: passes this kernel's own first test
  kOwnPrefilterClosing,  // an opening tag, then "</s" repeated
};

const std::string& Content(Corpus corpus) {
  return MadeOnce(corpus, [](Corpus which) {
    switch (which) {
      case Corpus::kHtml: return OrdinaryHtml(kSize);
      case Corpus::kRealPages: return NotedRealPages();
      case Corpus::kScriptFree: return ScriptFreeHtml(kSize);
      case Corpus::kBlocksOnly: return BlocksOnly(kSize);
      case Corpus::kNearOpening: return Repeated("<stt", kSize);
      case Corpus::kNearClosing: return "<script>" + Repeated("</>", kSize - 8);
      case Corpus::kOwnPrefilter: return Repeated("<sc", kSize);
      case Corpus::kOwnPrefilterClosing: return "<script>" + Repeated("</s", kSize - 8);
    }
    return std::string();
  });
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_MemmoveInPlace(benchmark::State& state) {
  const std::string& source = Content(Corpus::kHtml);
  std::string& work = Work();
  for (auto _ : state) {
    Refill(state, source);
    std::memmove(work.data(), work.data() + kShift, kSize - kShift);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// The same with the shift a removal reaches on real pages (about 3.4 % of
// the content cut out): the stores then land on cache lines read long ago,
// which costs a second read of each from memory.
void BM_MemmoveFar(benchmark::State& state) {
  const std::size_t shift = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string& source = Content(Corpus::kHtml);
  std::string& work = Work();
  for (auto _ : state) {
    Refill(state, source);
    std::memmove(work.data(), work.data() + shift, kSize - shift);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_MemchrAbsent(benchmark::State& state) {
  const std::string& source = Content(Corpus::kHtml);
  std::string& work = Work();
  for (auto _ : state) {
    Refill(state, source);
    benchmark::DoNotOptimize(std::memchr(work.data(), '\x01', kSize));
  }
  SetBytes(state);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& source = Content(Corpus::kHtml);
  static std::string target(kSize, '\0');
  std::string& work = Work();
  for (auto _ : state) {
    Refill(state, source);
    std::memcpy(target.data(), work.data(), kSize);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// kernel nullptr: the public StripScriptBlocks.
void BM_Strip(benchmark::State& state, Corpus corpus, const detail::StripKernel* kernel,
              bool needs_kernel) {
  if (needs_kernel && kernel == nullptr) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::string& source = Content(corpus);
  std::string& work = Work();
  std::int64_t blocks = 0;
  for (auto _ : state) {
    Refill(state, source);
    ContentBuffer buffer{work.data(), static_cast<std::int32_t>(kSize)};
    const std::int32_t length = kernel ? detail::StripScriptBlocksWith(buffer, *kernel, &blocks)
                                       : StripScriptBlocks(buffer, &blocks);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  SetBytes(state);
}

// The ranges to keep, found in content that stays where it is (a big file's
// mapping): read alone, so memchr of an absent byte is its yardstick. The
// list has room for every range, as a mapped conversion's has for its cap.
void BM_KeptRanges(benchmark::State& state, Corpus corpus, const detail::RangeKernel* kernel) {
  if (kernel == nullptr) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::string& source = Content(corpus);
  std::string& work = Work();
  std::memcpy(work.data(), source.data(), kSize);
  KeptRanges kept;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detail::FindKeptRangesWith(*kernel, work.data(), kSize, SIZE_MAX, kept));
    benchmark::ClobberMemory();
  }
  state.counters["ranges"] = static_cast<double>(kept.ranges.size());
  SetBytes(state);
}

// Blocks only at several sizes, all beyond the last-level cache: each
// doubling should at most double the time.
void BM_StripBlocksOnlyGrowth(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string& source = Content(Corpus::kBlocksOnly);
  std::string& work = Work();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data(), size);
    state.ResumeTiming();
    ContentBuffer buffer{work.data(), static_cast<std::int32_t>(size)};
    benchmark::DoNotOptimize(StripScriptBlocks(buffer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

#define PAGEWASH_STRIP(corpus_name, corpus)                                              \
  BENCHMARK_CAPTURE(BM_Strip, corpus_name, corpus, nullptr, false)                      \
      ->Unit(benchmark::kMillisecond)->UseRealTime()

#define PAGEWASH_STRIP_KERNELS(corpus_name, corpus)                                      \
  BENCHMARK_CAPTURE(BM_Strip, corpus_name/scalar, corpus, &detail::ScalarKernel(), true) \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                    \
  BENCHMARK_CAPTURE(BM_Strip, corpus_name/sse2, corpus, detail::Sse2Kernel(), true)     \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                    \
  BENCHMARK_CAPTURE(BM_Strip, corpus_name/avx2, corpus, detail::Avx2Kernel(), true)     \
      ->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_MemmoveInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemmoveFar)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemchrAbsent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
PAGEWASH_STRIP(html, Corpus::kHtml);
PAGEWASH_STRIP(real_pages, Corpus::kRealPages);
PAGEWASH_STRIP(script_free, Corpus::kScriptFree);
PAGEWASH_STRIP(blocks_only, Corpus::kBlocksOnly);
PAGEWASH_STRIP(near_opening, Corpus::kNearOpening);
PAGEWASH_STRIP(near_closing, Corpus::kNearClosing);
PAGEWASH_STRIP(own_prefilter_opening, Corpus::kOwnPrefilter);
PAGEWASH_STRIP(own_prefilter_closing, Corpus::kOwnPrefilterClosing);
BENCHMARK(BM_StripBlocksOnlyGrowth)->RangeMultiplier(2)->Range(64, 256)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
#define PAGEWASH_RANGE_KERNELS(corpus_name, corpus)                                          \
  BENCHMARK_CAPTURE(BM_KeptRanges, corpus_name/sse2, corpus, detail::Sse2RangeKernel())     \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                         \
  BENCHMARK_CAPTURE(BM_KeptRanges, corpus_name/avx2, corpus, detail::Avx2RangeKernel())     \
      ->Unit(benchmark::kMillisecond)->UseRealTime()

PAGEWASH_RANGE_KERNELS(html, Corpus::kHtml);
PAGEWASH_RANGE_KERNELS(real_pages, Corpus::kRealPages);
PAGEWASH_RANGE_KERNELS(script_free, Corpus::kScriptFree);
PAGEWASH_RANGE_KERNELS(blocks_only, Corpus::kBlocksOnly);
PAGEWASH_STRIP_KERNELS(html, Corpus::kHtml);
PAGEWASH_STRIP_KERNELS(script_free, Corpus::kScriptFree);
PAGEWASH_STRIP_KERNELS(blocks_only, Corpus::kBlocksOnly);

}  // namespace
}  // namespace pagewash::bench
