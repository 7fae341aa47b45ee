#pragma once

// The vector searches, written once over a small set of vector operations
// (`Ops`: SSE2 or AVX2). Internal linkage throughout, for the reason given in
// core/strip_pass.h.
//
// Each step covers two vectors of positions. It first tests three bytes of
// the tag ("<" and the two after it) at every position; ordinary text rarely
// passes, and a step where nothing passes is stored and left at once. Only
// then are the other bytes of the tag tested, again at every position, so the
// result is exact and no candidate is ever confirmed one by one: content
// made to pass the first test costs one step more, not one test per byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/strip_pass.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>  // _BitScanForward64
#endif

namespace pagewash::detail {
namespace {

inline std::size_t CountTrailingZeros(std::uint64_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward64(&index, mask);
  return index;
#else
  return static_cast<std::size_t>(__builtin_ctzll(mask));
#endif
}

template <class Ops, class Probe>
struct VectorSearch {
  using Vec = typename Ops::Vec;
  static constexpr std::size_t kWidth = Ops::kWidth;
  static constexpr std::size_t kStep = 2 * kWidth;

  // Byte k of the tag at each of the kWidth positions from p.
  template <std::size_t K>
  static Vec ByteAt(const unsigned char* p) {
    Vec v = Ops::Load(p + K);
    if constexpr (Probe::IsLetter(K)) v = Ops::Or(v, Ops::Splat(0x20));
    return Ops::Eq(v, Ops::Splat(Probe::Byte(K)));
  }

  static Vec AndAll(Vec v) { return v; }
  template <class... More>
  static Vec AndAll(Vec v, Vec w, More... more) {
    return AndAll(Ops::And(v, w), more...);
  }

  // Bytes 3 and on of the tag.
  template <std::size_t... K>
  static Vec BytesAt(const unsigned char* p, std::index_sequence<K...>) {
    return AndAll(ByteAt<K + 3>(p)...);
  }

  // Positions where the first three bytes match; `first` holds the bytes at p.
  static Vec FirstThree(Vec first, const unsigned char* p) {
    return AndAll(Ops::Eq(first, Ops::Splat('<')), ByteAt<1>(p), ByteAt<2>(p));
  }

  // Positions where the whole tag matches, given those where its first
  // three bytes do.
  static Vec Whole(Vec first_three, const unsigned char* p) {
    return Ops::And(first_three,
                    BytesAt(p, std::make_index_sequence<Probe::kLength - 3>()));
  }

  // The first match at or after `from` lying wholly inside [0, length), or
  // `length`. With kMove, the bytes passed, [from, match), also move down to
  // start at `to` (to < from) in the same sweep, so kept content is read
  // from memory once. A step without a match is stored whole to its new
  // place right after it was loaded: the store ends below the step's own
  // end, since the target lies before the source, so it never overwrites a
  // byte that a later load still needs.
  template <bool kMove>
  static std::size_t Find(unsigned char* bytes, std::size_t from, std::size_t length,
                          std::size_t to) {
    // The last step's loads reach Probe::kLength - 1 bytes past its end.
    constexpr std::size_t kReach = kStep + Probe::kLength - 1;
    std::size_t at = from;
    unsigned char* out = bytes + to;
    if (length >= kReach) {
      const std::size_t last = length - kReach;
      for (; at <= last; at += kStep, out += kStep) {
        const unsigned char* p = bytes + at;
        const Vec low = Ops::Load(p);
        const Vec high = Ops::Load(p + kWidth);
        const Vec low_three = FirstThree(low, p);
        const Vec high_three = FirstThree(high, p + kWidth);
        if (Ops::Any(Ops::Or(low_three, high_three))) {
          const std::uint64_t found =
              Ops::Mask(Whole(low_three, p)) |
              (static_cast<std::uint64_t>(Ops::Mask(Whole(high_three, p + kWidth)))
               << kWidth);
          if (found != 0) {
            const std::size_t match = at + CountTrailingZeros(found);
            if (kMove) {
              // Both vectors in one go when they cannot reach the unread
              // bytes from the match on; the bytes stored past the kept
              // part are overwritten later or lie past the new length.
              if (p - out >= static_cast<std::ptrdiff_t>(kStep)) {
                Ops::Store(out, low);
                Ops::Store(out + kWidth, high);
              } else {
                std::memmove(out, p, match - at);
              }
            }
            return match;
          }
        }
        if (kMove) {
          Ops::Store(out, low);
          Ops::Store(out + kWidth, high);
        }
      }
    }
    const std::size_t match = FindScalar<Probe>(bytes, at, length);
    if (kMove) std::memmove(out, bytes + at, match - at);
    return match;
  }
};

template <class Ops>
struct VectorTagSearch {
  static std::size_t FindOpening(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    return VectorSearch<Ops, OpeningProbe>::template Find<false>(
        const_cast<unsigned char*>(bytes), from, length, from);
  }
  static std::size_t FindClosing(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    return VectorSearch<Ops, ClosingProbe>::template Find<false>(
        const_cast<unsigned char*>(bytes), from, length, from);
  }
  static std::size_t MoveToOpening(unsigned char* bytes, std::size_t from,
                                   std::size_t length, std::size_t to) {
    return VectorSearch<Ops, OpeningProbe>::template Find<true>(bytes, from, length, to);
  }
};

}  // namespace
}  // namespace pagewash::detail
