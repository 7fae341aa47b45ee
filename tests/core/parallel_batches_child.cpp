// Converts the files given with "Overwrite files" on several threads at
// once, each thread a batch of every n-th file, as pagewash-cli -j does.
// The leftover kill test ends it at random moments.
//
//   parallel_batches_child THREADS PATH...

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_batch.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const int threads = std::atoi(argv[1]);
  if (threads < 1) return 100;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([=] {
      pagewash::ConversionBatch batch;
      for (int i = 2 + t; i < argc; i += threads) {
        batch.Convert(argv[i], pagewash::ConversionOptions{true, false});
      }
      batch.Finish();
    });
  }
  for (std::thread& thread : running) thread.join();
  return 0;
}
