#pragma once

// SHA-256 (FIPS 180-4), for naming a removed block by its bytes in a
// report. A plain record that holds no resource, fed in pieces.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pagewash {

struct Sha256 {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint64_t length = 0;  // bytes fed so far
  unsigned char pending[64] = {};
  std::size_t pending_size = 0;
};

void FeedSha256(Sha256& hash, const void* bytes, std::size_t size);

// The digest of all that was fed; `hash` is used up.
void FinishSha256(Sha256& hash, unsigned char digest[32]);

}  // namespace pagewash
