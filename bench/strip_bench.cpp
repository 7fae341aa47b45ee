// Script removal against the cost of touching the same bytes at all: a
// memcpy and a memchr of the same buffer in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/html_corpus.h"
#include "core/strip.h"
#include "core/tag_search.h"

namespace pagewash::bench {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

const std::string& Html256() {
  static const std::string content = OrdinaryHtml(256 * kMiB);
  return content;
}

void SetBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& source = Html256();
  std::string target(source.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, source.size());
}

void BM_Memchr(benchmark::State& state) {
  const std::string& source = Html256();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(source.data(), '\x01', source.size()));
  }
  SetBytes(state, source.size());
}

// Each round strips a fresh copy; the copy is made with the clock stopped.
void StripRounds(benchmark::State& state, const std::string& source,
                 const detail::TagFinder* finder) {
  std::string work(source.size(), '\0');
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data(), source.size());
    state.ResumeTiming();
    ContentBuffer buffer{work.data(), static_cast<std::int32_t>(work.size())};
    const std::int32_t length = finder ? detail::StripScriptBlocksWith(buffer, *finder)
                                       : StripScriptBlocks(buffer);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  SetBytes(state, source.size());
}

void BM_StripScriptBlocks(benchmark::State& state) { StripRounds(state, Html256(), nullptr); }

void BM_StripKernel(benchmark::State& state, const detail::TagFinder* finder) {
  if (finder == nullptr) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  StripRounds(state, Html256(), finder);
}

void BM_StripBlocksOnly(benchmark::State& state) {
  const std::string source = BlocksOnly(static_cast<std::size_t>(state.range(0)) * kMiB);
  StripRounds(state, source, nullptr);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripScriptBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripKernel, scalar, &detail::ScalarTagFinder())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripKernel, sse2, detail::Sse2TagFinder())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripKernel, avx2, detail::Avx2TagFinder())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Sizes beyond the last-level cache, so that no run is served from it.
BENCHMARK(BM_StripBlocksOnly)->RangeMultiplier(2)->Range(64, 256)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pagewash::bench
