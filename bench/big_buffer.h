#pragma once

// What the benchmarks over one large buffer share: content made once per
// run, one work buffer that every case touches, and its refill with the
// clock stopped.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "bench/html_corpus.h"

namespace pagewash::bench {

// 256 MiB: beyond the last-level cache.
constexpr std::size_t kSize = std::size_t{256} << 20;

// The content for `corpus`, made by `make(corpus)` on first use and kept for
// the rest of the run.
template <typename Corpus, typename Make>
const std::string& MadeOnce(Corpus corpus, Make make) {
  static std::map<Corpus, std::string> made;
  auto found = made.find(corpus);
  if (found != made.end()) return found->second;
  return made.emplace(corpus, make(corpus)).first->second;
}

// RealPages of kSize, with where they came from noted in the run's context.
inline std::string NotedRealPages() {
  std::string source;
  std::string content = RealPages(kSize, &source);
  benchmark::AddCustomContext("real_pages", source);
  return content;
}

// The buffer every case works in, so that all of them touch the same pages.
inline std::string& Work() {
  static std::string work(kSize, '\0');
  return work;
}

inline void Refill(benchmark::State& state, const std::string& source) {
  state.PauseTiming();
  std::memcpy(Work().data(), source.data(), kSize);
  state.ResumeTiming();
}

}  // namespace pagewash::bench
