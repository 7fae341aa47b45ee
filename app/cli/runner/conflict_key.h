#pragma once

// One key of a conversion (see conflict_keys.h): two numbers, so that the
// runner compares and hashes a key without a string. A file's identity is
// its (device, inode) pair as it is; a name is hashed with its folder's key
// into 128 bits. Two different names that hashed alike would only make two
// conversions run one after the other that could have run side by side:
// never a wrong result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pagewash::cli {

struct ConflictKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

inline bool operator==(const ConflictKey& a, const ConflictKey& b) {
  return a.high == b.high && a.low == b.low;
}
inline bool operator!=(const ConflictKey& a, const ConflictKey& b) { return !(a == b); }
inline bool operator<(const ConflictKey& a, const ConflictKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

struct ConflictKeyHash {
  std::size_t operator()(const ConflictKey& key) const {
    return static_cast<std::size_t>(key.high * 0x9e3779b97f4a7c15ull ^ key.low);
  }
};

// What a key stands for, mixed into a hashed key so that a name and a text
// of another kind with the same bytes stay apart.
enum class KeyKind : std::uint8_t { kName = 1, kFolderPath, kBackupPath, kUnnamable };

namespace key_detail {

// splitmix64's finaliser: every bit of the result depends on every bit in.
constexpr std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// FNV-1a: a second hash of other make than std::hash, so that the two
// halves of a key do not fail together.
inline std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace key_detail

// A file by its identity: the same file whatever name it is reached by.
inline ConflictKey IdentityKey(std::uint64_t device, std::uint64_t inode) {
  return ConflictKey{device, inode};
}

// `bytes` of `kind` inside `within` (a folder's key, or none): a name in a
// folder, a path as given.
inline ConflictKey HashedKey(KeyKind kind, std::string_view bytes,
                             ConflictKey within = ConflictKey()) {
  const auto tag = static_cast<std::uint64_t>(kind);
  return ConflictKey{
      key_detail::Mix(within.high ^ std::hash<std::string_view>()(bytes) ^ (tag << 56)),
      key_detail::Mix(within.low + key_detail::Fnv1a(bytes) + tag)};
}

}  // namespace pagewash::cli
