#pragma once

// Finding the two tags in raw bytes. Internal to the core; the tests and the
// benchmarks use it to run every search kernel against the same inputs.

#include <cstddef>
#include <cstdint>

#include "core/strip.h"

namespace pagewash::detail {

inline constexpr std::size_t kOpeningTagLength = 7;  // "<script"
inline constexpr std::size_t kClosingTagLength = 9;  // "</script>"
inline constexpr char kOpeningTag[] = "<script";
inline constexpr char kClosingTag[] = "</script>";

// ASCII upper case to lower case; every other byte stays itself. No locale.
inline unsigned char FoldByte(unsigned char byte) {
  return static_cast<unsigned char>(byte - 'A') < 26u
             ? static_cast<unsigned char>(byte + 0x20)
             : byte;
}

// The caller guarantees that 7 (or 9) readable content bytes start at `at`.
bool OpeningTagAt(const unsigned char* at);
bool ClosingTagAt(const unsigned char* at);

// A search kernel. Each function returns the first position p >= from at
// which its tag matches wholly inside [0, length), or `length` when none.
// Bytes at or beyond `length` are never read.
//
// move_to_opening also moves the bytes it passes, [from, p), down to start
// at `to` (to < from), in the same sweep that searches them, so that kept
// content is read from memory only once. Bytes from p on stay untouched.
struct TagFinder {
  const char* name;
  std::size_t (*find_opening)(const unsigned char* bytes, std::size_t from,
                              std::size_t length);
  std::size_t (*find_closing)(const unsigned char* bytes, std::size_t from,
                              std::size_t length);
  std::size_t (*move_to_opening)(unsigned char* bytes, std::size_t from,
                                 std::size_t length, std::size_t to);
};

const TagFinder& ScalarTagFinder();
// nullptr where the build or the processor does not offer the instructions.
const TagFinder* Sse2TagFinder();
const TagFinder* Avx2TagFinder();
// The fastest kernel that this processor runs, chosen once.
const TagFinder& FastestTagFinder();

// `blocks_removed`, when given, receives the number of blocks cut out.
std::int32_t StripScriptBlocksWith(ContentBuffer& buffer,
                                   const TagFinder& finder,
                                   std::int64_t* blocks_removed = nullptr);

}  // namespace pagewash::detail
