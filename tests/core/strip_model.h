#pragma once

// A plainly written model of script removal, kept deliberately naive: find
// the first opening tag from the very start, the first closing tag after it,
// cut, and start over. Quadratic, so only for small inputs.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pagewash::testing {

// Whether `tag` (lower case) stands at `at` in `content`, in any case.
bool MatchAt(const std::string& content, std::size_t at, const std::string& tag);

// `blocks_removed`, when given, receives the number of cuts made.
std::string StripModel(std::string content, std::int64_t* blocks_removed = nullptr);

// The same with a choice of blocks, as plainly: a block goes only when it
// contains one of `only` (or `only` is empty) and none of `keep`, judged on
// its own bytes with std::string::find; a kept block stays, and every later
// search starts after it.
struct ModelBlock {
  std::size_t offset = 0;  // in the original content, of its first byte
  std::size_t extent = 0;  // original bytes from there through its last byte
  std::string bytes;       // its own bytes, as judged
  bool kept = false;
};
std::string SelectModel(std::string content, const std::vector<std::string>& only,
                        const std::vector<std::string>& keep,
                        std::vector<ModelBlock>* met = nullptr);

// Generated content for the tests against the models: `count` draws from
// `pieces` joined, each draw one of the pieces or, as one draw more, a NUL.
std::string JoinedPieces(std::mt19937& random, std::size_t count, const char* const* pieces,
                         std::size_t piece_count);

}  // namespace pagewash::testing
