// The removal of chosen blocks (--only-containing, --keep-containing)
// against today's removal of every block, on the same content in the same
// run. The chosen removal scans for the same tags, searches each block's
// bytes for the texts, and then moves the kept ranges down; its target is
// at most 1.15 times today's removal.
//
// Every case works on 256 MiB, beyond the last-level cache, and every round
// starts from a fresh copy of its content made with the clock stopped.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/big_buffer.h"
#include "bench/html_corpus.h"
#include "core/strip/selected_blocks.h"
#include "core/strip/strip.h"

namespace pagewash::bench {
namespace {

enum class Corpus { kHtml, kRealPages, kBlocksOnly };

const std::string& Content(Corpus corpus) {
  return MadeOnce(corpus, [](Corpus which) {
    switch (which) {
      case Corpus::kHtml: return OrdinaryHtml(kSize);
      case Corpus::kRealPages: return NotedRealPages();
      case Corpus::kBlocksOnly: return BlocksOnly(kSize);
    }
    return std::string();
  });
}

// The baseline: every block, by the fastest kernel.
void BM_RemoveEvery(benchmark::State& state, Corpus corpus) {
  const std::string& source = Content(corpus);
  std::int64_t blocks = 0;
  for (auto _ : state) {
    Refill(state, source);
    ContentBuffer buffer{Work().data(), static_cast<std::int32_t>(kSize)};
    benchmark::DoNotOptimize(StripScriptBlocks(buffer, &blocks));
    benchmark::ClobberMemory();
  }
  state.counters["removed"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// What the options of a run choose. The texts are in some of the corpora's
// blocks and not in others ("gtag" in one of the generated pages' inline
// scripts, "f()" in every block of blocks_only); "<script" is in every
// block, so that "keep" keeps none and "only" takes all, through the
// chosen removal's own path.
struct Choice {
  const char* name;
  BlockSelection selection;
  bool listed;  // the record of every block, as --json and --blocks ask
};

const Choice kChoices[] = {
    {"only", {{"gtag", "f()"}, {}}, false},
    {"keep", {{}, {"gtag"}}, false},
    {"only_and_keep", {{"<script"}, {"analytics", "f()"}}, false},
    {"every_listed", {}, true},
};

void BM_RemoveChosen(benchmark::State& state, Corpus corpus, const Choice* choice) {
  const std::string& source = Content(corpus);
  std::int64_t removed = 0, kept = 0;
  std::vector<BlockSpan> spans;
  for (auto _ : state) {
    Refill(state, source);
    state.PauseTiming();
    spans.clear();
    state.ResumeTiming();
    ContentBuffer buffer{Work().data(), static_cast<std::int32_t>(kSize)};
    benchmark::DoNotOptimize(StripSelectedBlocks(buffer, choice->selection, &removed, &kept,
                                                 choice->listed ? &spans : nullptr));
    benchmark::ClobberMemory();
  }
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["kept"] = static_cast<double>(kept);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

#define PAGEWASH_SELECT(corpus_name, corpus)                                                  \
  BENCHMARK_CAPTURE(BM_RemoveEvery, corpus_name, corpus)                                     \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                        \
  BENCHMARK_CAPTURE(BM_RemoveChosen, corpus_name/only, corpus, &kChoices[0])                  \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                        \
  BENCHMARK_CAPTURE(BM_RemoveChosen, corpus_name/keep, corpus, &kChoices[1])                  \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                        \
  BENCHMARK_CAPTURE(BM_RemoveChosen, corpus_name/only_and_keep, corpus, &kChoices[2])         \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                        \
  BENCHMARK_CAPTURE(BM_RemoveChosen, corpus_name/every_listed, corpus, &kChoices[3])          \
      ->Unit(benchmark::kMillisecond)->UseRealTime()

PAGEWASH_SELECT(html, Corpus::kHtml);
PAGEWASH_SELECT(real_pages, Corpus::kRealPages);
PAGEWASH_SELECT(blocks_only, Corpus::kBlocksOnly);

}  // namespace
}  // namespace pagewash::bench
