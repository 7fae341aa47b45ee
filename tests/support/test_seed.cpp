/*
 * Gives a test its 32-bit seed, read strictly from the environment or drawn anew, and words the
 * trace line that lets a failed run be repeated with it.
 */
#include "tests/support/test_seed.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace pagewash::test_support {

std::uint32_t TestSeed() {
  if (const char* given = std::getenv("PAGEWASH_TEST_SEED")) {
    const std::string text = given;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The digit check refuses what strtoull would accept, such as a sign, leading spaces or
    // trailing text. A number too large for strtoull comes back as its maximum and fails the range
    // check: 4294967295 passes, 4294967296 throws.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        value > UINT32_MAX) {
      throw std::invalid_argument("PAGEWASH_TEST_SEED is not a number below 2^32: " + text);
    }
    return static_cast<std::uint32_t>(value);
  }
  // random_device alone may be deterministic on some runtimes; the clock
  // makes two runs differ there too.
  std::random_device device;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return device() ^ static_cast<std::uint32_t>(ticks) ^ static_cast<std::uint32_t>(ticks >> 32);
}

std::string SeedTrace(std::uint32_t seed) {
  const std::string number = std::to_string(seed);
  return "seed " + number + " (PAGEWASH_TEST_SEED=" + number + " draws the same)";
}

}  // namespace pagewash::test_support
