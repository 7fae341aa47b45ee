// The filter's streaming removal, in the 64 KiB pieces it reads, against the
// in-place removal of the same content held whole (StripScriptBlocks), and
// against a plain copy of each piece to the output (what a filter must do at
// least). Same content, same run; compare the medians of the repetitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/html_corpus.h"
#include "core/strip/strip.h"
#include "core/strip/stream_strip.h"

namespace pagewash::bench {
namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;
constexpr std::size_t kPiece = 64 * 1024;

const std::string& Content(int corpus) {
  static const std::string html = OrdinaryHtml(kSize);
  static const std::string blocks = BlocksOnly(kSize);
  return corpus == 0 ? html : blocks;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_CopyPieces(benchmark::State& state) {
  const std::string& content = Content(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    for (std::size_t at = 0; at < content.size(); at += kPiece) {
      out.assign(content, at, kPiece);
      benchmark::DoNotOptimize(out.data());
    }
  }
  SetBytes(state);
}

void BM_StripWhole(benchmark::State& state) {
  const std::string& content = Content(static_cast<int>(state.range(0)));
  std::string work;
  for (auto _ : state) {
    state.PauseTiming();
    work = content;
    state.ResumeTiming();
    ContentBuffer buffer{work.data(), static_cast<std::int32_t>(work.size())};
    benchmark::DoNotOptimize(StripScriptBlocks(buffer));
  }
  SetBytes(state);
}

void BM_StreamStrip(benchmark::State& state) {
  const std::string& content = Content(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    StreamStripper stripper;
    for (std::size_t at = 0; at < content.size(); at += kPiece) {
      out.clear();
      FeedStreamStripper(stripper, std::string_view(content).substr(at, kPiece), out);
      benchmark::DoNotOptimize(out.data());
    }
    out.clear();
    std::string after;
    FinishStreamStripper(stripper, out, after);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(after.data());
  }
  SetBytes(state);
}

// 0: ordinary HTML pages; 1: nothing but small blocks, back to back.
BENCHMARK(BM_CopyPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamStrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pagewash::bench
