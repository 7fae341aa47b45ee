#pragma once

// The seed of a test's random draws (kill delays, kill points), so that a
// failed run's draws can be made again: PAGEWASH_TEST_SEED, where set,
// gives it; otherwise each run draws a new one. A test shows its seed with
// every failure through SeedTrace. The draws repeat, not the scheduling:
// a kill after the same delay may still land elsewhere on a loaded machine.

#include <cstdint>
#include <string>

namespace pagewash::test_support {

// PAGEWASH_TEST_SEED as a decimal number, or a new seed where it is not set.
// Throws std::invalid_argument for a value that is not such a number, so
// that a mistyped seed is never taken for a fresh one.
std::uint32_t TestSeed();

// "seed N (PAGEWASH_TEST_SEED=N draws the same)", for SCOPED_TRACE.
std::string SeedTrace(std::uint32_t seed);

}  // namespace pagewash::test_support
