#pragma once

// The vector pass, written once over a small set of vector operations
// (`Ops`: SSE2 or AVX2). Internal linkage throughout, for the reason given in
// core/strip_pass.h.
//
// The content is walked in steps of 64 positions (from the start, until a
// wide cut moves the steps to where the result's cache lines begin). A step
// first tests three bytes of the tag it waits for ("<sc" outside a block,
// "</s" inside one) at all 64 positions; ordinary text rarely passes, and
// such a step is stored to its new place (outside) or skipped (inside) at
// once. A step that passes gets the exact positions of the tags it needs as
// 64-bit masks, and the tags are then taken in order from the masks with a
// few bit operations each, so that content dense with blocks or made to pass
// the first test costs a bounded amount per step, whatever its bytes. The
// loads of one step do not wait for the tags of the step before, so the
// processor overlaps them; the loops ask for the content ahead
// (kPrefetchAhead), and past a wide cut the result goes out in whole cache
// lines by streaming stores (BeginStaging).
//
// Each step reads up to eight bytes past its end, so full steps end eight
// bytes before the length; the last positions get their masks from the
// scalar test, which never reads at or past the length.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/strip/strip_pass.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>  // _BitScanForward64
#define PAGEWASH_NOINLINE __declspec(noinline)
#else
#define PAGEWASH_NOINLINE __attribute__((noinline))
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

constexpr std::size_t kStep = 64;
// How far past a position its longer tag reaches.
constexpr std::size_t kReach = ClosingProbe::kLength - 1;
// How far ahead of a step the loops ask for the content. The processor's
// own prefetcher alone leaves the search waiting on memory for part of
// each step; 2 KiB ahead, the lines arrive in time at full memory speed.
constexpr std::size_t kPrefetchAhead = 2048;
// From this gap on the moves use streaming stores (BeginStaging): measured,
// ordinary stores cost 7 % more at 256 KiB and 22 % at 4 MiB.
constexpr std::size_t kStreamFrom = std::size_t{256} << 10;

// Where the walk stands between steps.
struct WalkState {
  bool inside = false;     // between an opening tag and its closing tag
  std::size_t cursor = 0;  // outside: bytes before it are moved; inside:
                           // where its closing tag may begin at the earliest
  std::size_t gap = 0;     // outside: how far the current run moves down
  std::size_t kept = 0;    // inside: where the opening tag's kept bytes end
  std::size_t in_kept = 0; // inside: bytes of the opening tag in the kept part
  std::size_t tag_rest = 0;  // inside: where the tag's bytes in the rest begin
  std::size_t run_begin = 0; // outside: where the bytes kept since the last cut begin
  // The kept part's last bytes, the last one in the top byte, and how many
  // of them are known (0 to 8), for the seam test (see NoteRunEnd).
  std::uint64_t tail = 0;
  std::size_t tail_count = 0;
  std::int64_t blocks = 0;
};

// Staging (see BeginStaging): the kept part ends in the cache line that
// begins at `line`, whose first `fill` bytes wait in `stage`, not yet
// stored; all the kept bytes before `line` are stored. Apart from
// WalkState, so that the walk's own state can stay in registers.
struct Staging {
  bool on = false;
  std::size_t line = 0;
  std::size_t fill = 0;
  unsigned char stage[2 * kStep];
};

// Byte i of a step's worth of mask taken at kTakeFirst + kStep - n is set
// exactly for i < n.
alignas(64) constexpr unsigned char kTakeFirst[2 * kStep] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

template <class Ops>
struct VectorPass {
  using Vec = typename Ops::Vec;
  static constexpr std::size_t kWidth = Ops::kWidth;
  using Lanes = std::make_index_sequence<kStep / kWidth>;

  static Vec AndAll(Vec v) { return v; }
  template <class... More>
  static Vec AndAll(Vec v, Vec w, More... more) {
    return AndAll(Ops::And(v, w), more...);
  }

  template <std::size_t K>
  static Vec Is(const unsigned char* p, unsigned char byte) {
    return Ops::Eq(Ops::Load(p + K), Ops::Splat(byte));
  }
  // Either case of a letter.
  template <std::size_t K>
  static Vec IsLetter(const unsigned char* p, unsigned char lower) {
    return Ops::Eq(Ops::Or(Ops::Load(p + K), Ops::Splat(0x20)), Ops::Splat(lower));
  }

  static Vec OpeningFirst(Vec at, const unsigned char* p) {
    return AndAll(Ops::Eq(at, Ops::Splat('<')), IsLetter<1>(p, 's'), IsLetter<2>(p, 'c'));
  }
  static Vec ClosingFirst(const unsigned char* p) {
    return AndAll(Is<0>(p, '<'), Is<1>(p, '/'), IsLetter<2>(p, 's'));
  }
  static Vec OpeningAt(const unsigned char* p) {
    return AndAll(OpeningFirst(Ops::Load(p), p), IsLetter<3>(p, 'r'), IsLetter<4>(p, 'i'),
                  IsLetter<5>(p, 'p'), IsLetter<6>(p, 't'));
  }
  static Vec ClosingAt(const unsigned char* p) {
    return AndAll(ClosingFirst(p), IsLetter<3>(p, 'c'), IsLetter<4>(p, 'r'),
                  IsLetter<5>(p, 'i'), IsLetter<6>(p, 'p'), IsLetter<7>(p, 't'),
                  Is<8>(p, '>'));
  }

  template <std::size_t... J>
  static std::uint64_t OpeningMask(const unsigned char* p, std::index_sequence<J...>) {
    return (... | (static_cast<std::uint64_t>(Ops::Mask(OpeningAt(p + J * kWidth))) << (J * kWidth)));
  }
  template <std::size_t... J>
  static std::uint64_t ClosingMask(const unsigned char* p, std::index_sequence<J...>) {
    return (... | (static_cast<std::uint64_t>(Ops::Mask(ClosingAt(p + J * kWidth))) << (J * kWidth)));
  }
  template <std::size_t... J>
  static void LoadStep(Vec* v, const unsigned char* p, std::index_sequence<J...>) {
    ((v[J] = Ops::Load(p + J * kWidth)), ...);
  }
  template <std::size_t... J>
  static void StoreStep(unsigned char* p, const Vec* v, std::index_sequence<J...>) {
    (Ops::Store(p + J * kWidth, v[J]), ...);
  }
  template <std::size_t... J>
  static void StoreStepStreaming(unsigned char* p, const Vec* v, std::index_sequence<J...>) {
    (Ops::StoreStreaming(p + J * kWidth, v[J]), ...);
  }

  // Where "<sc" may begin in the step whose bytes are `v`, loaded from `p`.
  static Vec MayOpen(const Vec* v, const unsigned char* p) {
    const Vec lt = Ops::Splat('<');
    const Vec fold = Ops::Splat(0x20);
    const Vec s = Ops::Splat('s');
    const Vec c = Ops::Splat('c');
    Vec any = Ops::And(Ops::Eq(v[0], lt),
                       Ops::And(Ops::Eq(Ops::Or(Ops::Load(p + 1), fold), s),
                                Ops::Eq(Ops::Or(Ops::Load(p + 2), fold), c)));
    for (std::size_t j = 1; j < kStep / kWidth; ++j) {
      const unsigned char* q = p + j * kWidth;
      any = Ops::Or(any, Ops::And(Ops::Eq(v[j], lt),
                                  Ops::And(Ops::Eq(Ops::Or(Ops::Load(q + 1), fold), s),
                                           Ops::Eq(Ops::Or(Ops::Load(q + 2), fold), c))));
    }
    return any;
  }

  // The steps from `at` on in which no opening tag can begin, outside a
  // block: each is stored down by the gap (none before the first cut, kMove false)
  // right after it was loaded. The store ends below the step's own end,
  // since the target lies before the source, so it never overwrites a byte
  // that a later load still needs. Returns the first step where "<sc" may
  // stand, or a step past `last`. A loop of its own, kept out of line, so
  // that its constants stay in registers.
  template <bool kMove>
  PAGEWASH_NOINLINE static std::size_t PassOutside(unsigned char* bytes, std::size_t at,
                                                   std::size_t last, std::size_t gap) {
    for (; at <= last; at += kStep) {
      const unsigned char* p = bytes + at;
      Ops::Prefetch(p + kPrefetchAhead);
      Vec v[kStep / kWidth];
      LoadStep(v, p, Lanes());
      if (Ops::Any(MayOpen(v, p))) return at;
      if (kMove) StoreStep(bytes + at - gap, v, Lanes());
    }
    return at;
  }

  // Completes the staged line with the content from `from` on and stores
  // it. The staged bytes stand for the content's `fill` bytes before
  // `from`, which lies at least the gap past the start, so that they can be
  // loaded and masked off: built in registers, the line is never stored to
  // the stage and read back at once, which would wait for the store.
  static void CompleteLine(Staging& s, unsigned char* bytes, const unsigned char* from) {
    const unsigned char* mask = kTakeFirst + kStep - s.fill;
    Vec v[kStep / kWidth];
    for (std::size_t j = 0; j < kStep / kWidth; ++j) {
      const Vec take = Ops::Load(mask + j * kWidth);
      v[j] = Ops::Or(Ops::And(take, Ops::Load(s.stage + j * kWidth)),
                     Ops::AndNot(take, Ops::Load(from - s.fill + j * kWidth)));
    }
    StoreStepStreaming(bytes + s.line, v, Lanes());
    s.line += kStep;
    s.fill = 0;
  }

  // PassOutside<true> while staging: the first step completes the line in
  // the stage, taking its first bytes from the stage and the others from
  // the content, and from there on every target is a whole aligned line.
  PAGEWASH_NOINLINE static std::size_t PassOutsideStaged(Staging& s, unsigned char* bytes,
                                                         std::size_t at, std::size_t last,
                                                         std::size_t gap) {
    static_assert(kStep == 64, "a step is one cache line of target");
    if (at > last) return at;
    {
      const unsigned char* p = bytes + at;
      Vec v[kStep / kWidth];
      LoadStep(v, p, Lanes());
      if (Ops::Any(MayOpen(v, p))) return at;
      const std::size_t taken = kStep - s.fill;
      CompleteLine(s, bytes, p);
      at += taken;
    }
    for (; at <= last; at += kStep) {
      const unsigned char* p = bytes + at;
      Ops::Prefetch(p + kPrefetchAhead);
      Vec v[kStep / kWidth];
      LoadStep(v, p, Lanes());
      if (Ops::Any(MayOpen(v, p))) break;
      StoreStepStreaming(bytes + at - gap, v, Lanes());
    }
    s.line = at - gap;
    return at;
  }

  static bool StepMayOpen(const unsigned char* p) {
    Vec v[kStep / kWidth];
    LoadStep(v, p, Lanes());
    return Ops::Any(MayOpen(v, p));
  }
  static bool StepMayClose(const unsigned char* p) {
    Vec any = ClosingFirst(p);
    for (std::size_t j = 1; j < kStep / kWidth; ++j) any = Ops::Or(any, ClosingFirst(p + j * kWidth));
    return Ops::Any(any);
  }

  // The steps from `at` on in which no closing tag can begin, inside a
  // block: nothing to keep there. Returns the first step where "</s" may
  // stand, or a step past `last`.
  PAGEWASH_NOINLINE static std::size_t PassInside(const unsigned char* bytes, std::size_t at,
                                                  std::size_t last) {
    const Vec lt = Ops::Splat('<');
    const Vec slash = Ops::Splat('/');
    const Vec fold = Ops::Splat(0x20);
    const Vec s = Ops::Splat('s');
    for (; at <= last; at += kStep) {
      const unsigned char* p = bytes + at;
      Ops::Prefetch(p + kPrefetchAhead);
      Vec any = Ops::Splat(0);
      for (std::size_t j = 0; j < kStep / kWidth; ++j) {
        const unsigned char* q = p + j * kWidth;
        any = Ops::Or(any, Ops::And(Ops::Eq(Ops::Load(q), lt),
                                    Ops::And(Ops::Eq(Ops::Load(q + 1), slash),
                                             Ops::Eq(Ops::Or(Ops::Load(q + 2), fold), s))));
      }
      if (Ops::Any(any)) return at;
    }
    return at;
  }

  struct KnownMasks {
    std::uint64_t openings;
    std::uint64_t closings;
    std::uint64_t Openings() const { return openings; }
    std::uint64_t Closings() const { return closings; }
  };

  // The masks of a full step, taken from its bytes as they were before the
  // step's moves. The walk needs the other state's mask only where the
  // step holds a tag of the state it begins in: then it nearly always does
  // (the closing tag of a short block, or the rest of the step after a
  // closing tag), and both are taken at once, sharing their loads and
  // folded letters, with no branch per tag on whether a mask is known.
  // Otherwise the other mask stays unread, which keeps content made to pass
  // the first test at one exact mask a step.
  static KnownMasks StepMasks(const unsigned char* p, bool inside) {
    if (inside) {
      const std::uint64_t closings = ClosingMask(p, Lanes());
      return {closings != 0 ? OpeningMask(p, Lanes()) : 0, closings};
    }
    const std::uint64_t openings = OpeningMask(p, Lanes());
    return {openings, openings != 0 ? ClosingMask(p, Lanes()) : 0};
  }

  // Once the gap is so wide (kStreamFrom) that the cache lines the kept
  // bytes move to left the cache long ago, an ordinary store would first
  // read each of them back from memory, and a streaming store of part of a
  // line costs as much. So the kept part's last, unfinished line is
  // gathered in `stage`, and every line goes out whole, once, with a
  // streaming store. False where the line would begin before the block.
  static bool BeginStaging(Staging& s, unsigned char* bytes, std::size_t kept_end) {
    const std::size_t into_line = reinterpret_cast<std::uintptr_t>(bytes + kept_end) & (kStep - 1);
    if (kept_end < into_line) return false;
    s.line = kept_end - into_line;
    s.fill = into_line;
    std::memcpy(s.stage, bytes + s.line, s.fill);
    s.on = true;
    return true;
  }

  // Stores the staged bytes the ordinary way and stops staging.
  static void EndStaging(Staging& s, unsigned char* bytes) {
    std::memcpy(bytes + s.line, s.stage, s.fill);
    s.on = false;
  }

  // Moves the run's bytes [begin, end), at most one step of them, down by
  // the gap. With room on both sides a whole step is copied: its loads stay
  // below the length, its stores end at or below `begin` (or within the
  // stage), and what it puts past the run's end is overwritten later or
  // lies past the new length.
  static void MoveRun(Staging& st, unsigned char* bytes, std::size_t begin, std::size_t end,
                      std::size_t gap, std::size_t length) {
    if (gap == 0 || begin == end) return;
    const bool whole_step = begin + kStep <= length;
    if (st.on) {
      if (!whole_step) {
        // The content's last bytes: one by one through the stage.
        for (std::size_t at = begin; at < end; ++at) {
          st.stage[st.fill++] = bytes[at];
          if (st.fill == kStep) CompleteLine(st, bytes, bytes + at + 1);
        }
        return;
      }
      if (st.fill + (end - begin) >= kStep) {
        const std::size_t taken = kStep - st.fill;
        CompleteLine(st, bytes, bytes + begin);
        begin += taken;
      }
      // What is left, less than a line, goes to the stage; a whole step
      // is copied where the content has room for it.
      if (begin + kStep <= length) {
        Vec v[kStep / kWidth];
        LoadStep(v, bytes + begin, Lanes());
        StoreStep(st.stage + st.fill, v, Lanes());
      } else {
        std::memcpy(st.stage + st.fill, bytes + begin, end - begin);
      }
      st.fill += end - begin;
    } else if (gap >= kStep && whole_step) {
      Vec v[kStep / kWidth];
      LoadStep(v, bytes + begin, Lanes());
      StoreStep(bytes + begin - gap, v, Lanes());
    } else {
      std::memmove(bytes + begin - gap, bytes + begin, end - begin);
    }
  }

  // The seam test after a cut reads the kept part's last bytes, moved
  // moments ago; while staging, the stores before them bypassed the cache,
  // and reading those back waits for memory. So the walk keeps the last
  // eight in `tail`, taken from the source of each run as the run ends at
  // an opening tag, before anything can have overwritten them there: with
  // a gap below one step no store reaches above its own target, which lies
  // at least 16 bytes (the shortest block) below the source; with a gap
  // from one step plus eight on, a store lands at most a step above its
  // target. Between the two a store may reach the run's last bytes, and
  // the tail is not known.
  static void NoteRunEnd(WalkState& s, const unsigned char* bytes, std::size_t opening) {
    const std::size_t run = opening - s.run_begin;
    if (run == 0) return;
    if (s.gap >= kStep && s.gap < kStep + 8) {
      s.tail_count = 0;
      return;
    }
    std::uint64_t last8 = 0;
    if (opening >= 8) {
      std::memcpy(&last8, bytes + opening - 8, 8);
    } else {
      for (std::size_t k = 0; k < opening; ++k) {
        last8 |= std::uint64_t{bytes[k]} << (8 * (8 - opening + k));
      }
    }
    if (run >= 8) {
      s.tail = last8;
      s.tail_count = 8;
    } else {
      s.tail = (s.tail >> (8 * run)) | (last8 & (~std::uint64_t{0} << (64 - 8 * run)));
      s.tail_count = s.tail_count + run < 8 ? s.tail_count + run : 8;
    }
  }

  // Takes the last `count` bytes (at most six) off the kept part.
  static void TrimKept(WalkState& s, Staging& st, std::size_t count) {
    s.kept -= count;
    s.tail <<= 8 * count;
    s.tail_count = s.tail_count > count ? s.tail_count - count : 0;
    if (st.on) {
      if (count <= st.fill) {
        st.fill -= count;
      } else {
        // Back into a line already stored, so none of the staged bytes
        // remain: go on without staging; the next run begins it again.
        st.on = false;
      }
    }
  }

  // Whether any of the top `count` bytes of `tail` (1 to 8) is a "<". A
  // byte's top bit in `zero` is set where the byte is a "<", and may be set
  // above such a byte by the borrow, never where no "<" lies below: a hit
  // may be false, a miss never is.
  static bool AnyOpeningBracket(std::uint64_t tail, std::size_t count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t x = tail ^ (kOnes * '<');
    const std::uint64_t zero = (x - kOnes) & ~x & (kOnes * 0x80);
    return (zero & (~std::uint64_t{0} << (64 - 8 * count))) != 0;
  }

  // JoinedOpeningTag for the cut just made, which ended at `next`.
  static std::size_t SeamTest(const WalkState& s, const Staging& st,
                              const unsigned char* bytes, std::size_t next, std::size_t length) {
    constexpr std::size_t kMostInKept = OpeningProbe::kLength - 1;
    const std::size_t wanted = s.kept < kMostInKept ? s.kept : kMostInKept;
    if (wanted == 0) return 0;  // nothing kept yet, as where blocks stand back to back
    unsigned char last[8];
    if (s.tail_count >= wanted) {
      // A joined tag begins with a "<" in those last bytes, and mostly
      // there is none: the tail tells at once, without the byte by byte
      // test of every start.
      if (!AnyOpeningBracket(s.tail, wanted)) return 0;
      std::memcpy(last, &s.tail, 8);
    } else {
      // Rare: gathered byte by byte from where each one stands.
      for (std::size_t k = 1; k <= wanted; ++k) {
        const std::size_t at = s.kept - k;
        last[8 - k] = st.on && at >= st.line ? st.stage[at - st.line] : bytes[at];
      }
    }
    return JoinedAcross(last + 8, wanted, bytes + next, length - next);
  }

  // Takes the tags of the step [at, end) in order from their masks (bit i:
  // a tag at at + i), moving the kept bytes as it goes.
  template <class Masks>
  static void Walk(WalkState& s, Staging& st, unsigned char* bytes, std::size_t at,
                   std::size_t end, Masks& masks, std::size_t length) {
    while (s.cursor < end) {
      const std::uint64_t from_cursor = ~std::uint64_t{0} << (s.cursor - at);
      if (!s.inside) {
        const std::uint64_t found = masks.Openings() & from_cursor;
        if (found == 0) {
          MoveRun(st, bytes, s.cursor, end, s.gap, length);
          s.cursor = end;
          return;
        }
        const std::size_t opening = at + CountTrailingZeros(found);
        NoteRunEnd(s, bytes, opening);
        MoveRun(st, bytes, s.cursor, opening, s.gap, length);
        s.inside = true;
        s.kept = opening - s.gap;
        s.in_kept = 0;
        s.tag_rest = opening;
        s.cursor = opening + OpeningProbe::kLength;
      } else {
        const std::uint64_t found = masks.Closings() & from_cursor;
        if (found == 0) {
          s.cursor = end;
          return;
        }
        const std::size_t next = at + CountTrailingZeros(found) + ClosingProbe::kLength;
        ++s.blocks;
        if (s.in_kept != 0) TrimKept(s, st, s.in_kept);
        s.in_kept = SeamTest(s, st, bytes, next, length);
        if (s.in_kept != 0) {
          // A joined tag's bytes in the rest are letters, never a "<", so
          // no closing tag begins among them.
          s.tag_rest = next;
          s.cursor = next + (OpeningProbe::kLength - s.in_kept);
        } else {
          s.inside = false;
          s.gap = next - s.kept;
          s.cursor = next;
          s.run_begin = next;
        }
      }
    }
  }

  static std::int32_t Strip(ContentBuffer& buffer, std::int64_t* blocks_removed) {
    if (blocks_removed) *blocks_removed = 0;
    if (buffer.length <= 0) return buffer.length;
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(buffer.bytes);
    const std::size_t length = static_cast<std::size_t>(buffer.length);
    WalkState s;
    Staging st;
    std::size_t at = 0;
    bool streamed = false;

    if (length >= kStep + kReach) {
      const std::size_t last = length - (kStep + kReach);
      while (at <= last) {
        // The loops below begin with the step at hand; where it holds a
        // tag, as it does again and again in content dense with blocks,
        // testing it here first saves the call.
        if (!s.inside) {
          if (s.cursor == at && !StepMayOpen(bytes + at)) {
            if (s.gap == 0) {
              at = PassOutside<false>(bytes, at, last, 0);
            } else if (st.on ||
                       (s.gap >= kStreamFrom && BeginStaging(st, bytes, at - s.gap))) {
              at = PassOutsideStaged(st, bytes, at, last, s.gap);
              streamed = true;
            } else {
              at = PassOutside<true>(bytes, at, last, s.gap);
            }
            s.cursor = at;
            if (at > last) break;
          }
        } else if (!StepMayClose(bytes + at)) {
          const std::size_t passed = PassInside(bytes, at, last);
          if (passed != at) {
            at = passed;
            if (s.cursor < at) s.cursor = at;
            if (at > last) break;
          }
        }
        Ops::Prefetch(bytes + at + kPrefetchAhead);
        KnownMasks masks = StepMasks(bytes + at, s.inside);
        Walk(s, st, bytes, at, at + kStep, masks, length);
        at += kStep;
      }
    }

    // The last positions, tested one by one within the length.
    for (; at < length; at += kStep) {
      const std::size_t end = length - at < kStep ? length : at + kStep;
      std::uint64_t openings = 0;
      std::uint64_t closings = 0;
      for (std::size_t i = at; i < end; ++i) {
        if (bytes[i] != '<') continue;
        if (length - i >= OpeningProbe::kLength && TagAt<OpeningProbe>(bytes + i)) {
          openings |= std::uint64_t{1} << (i - at);
        }
        if (length - i >= ClosingProbe::kLength && TagAt<ClosingProbe>(bytes + i)) {
          closings |= std::uint64_t{1} << (i - at);
        }
      }
      KnownMasks masks{openings, closings};
      Walk(s, st, bytes, at, end, masks, length);
    }

    if (st.on) EndStaging(st, bytes);
    if (streamed) Ops::Fence();
    std::size_t new_length = length - s.gap;
    if (s.inside) {
      // Unclosed: the opening tag and all after it remain.
      std::memmove(bytes + s.kept, bytes + s.tag_rest, length - s.tag_rest);
      new_length = s.kept + (length - s.tag_rest);
    }
    buffer.length = static_cast<std::int32_t>(new_length);
    if (blocks_removed) *blocks_removed = s.blocks;
    return buffer.length;
  }
};

// Searches alone, over content that stays where it is (a read-only
// mapping): the first tag at or after `from`, or `length`. The same two
// stages per step as the pass, the first test at all 64 positions and the
// exact masks only where it passes, but from any position on.
template <class Ops>
struct VectorFind {
  using Pass = VectorPass<Ops>;
  using Vec = typename Ops::Vec;
  static constexpr std::size_t kWidth = Ops::kWidth;
  using Lanes = std::make_index_sequence<kStep / kWidth>;

  template <std::size_t... J>
  static bool MayOpen(const unsigned char* p, std::index_sequence<J...>) {
    Vec any = Ops::Splat(0);
    ((any = Ops::Or(any, Pass::OpeningFirst(Ops::Load(p + J * kWidth), p + J * kWidth))), ...);
    return Ops::Any(any);
  }
  template <std::size_t... J>
  static bool MayClose(const unsigned char* p, std::index_sequence<J...>) {
    Vec any = Ops::Splat(0);
    ((any = Ops::Or(any, Pass::ClosingFirst(p + J * kWidth))), ...);
    return Ops::Any(any);
  }

  static std::size_t FindOpening(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    if (length >= kStep + kReach) {
      for (const std::size_t last = length - (kStep + kReach); from <= last; from += kStep) {
        Ops::Prefetch(bytes + from + kPrefetchAhead);
        if (!MayOpen(bytes + from, Lanes())) continue;
        const std::uint64_t found = Pass::OpeningMask(bytes + from, Lanes());
        if (found != 0) return from + CountTrailingZeros(found);
      }
    }
    return FindScalar<OpeningProbe>(bytes, from, length);
  }

  static std::size_t FindClosing(const unsigned char* bytes, std::size_t from,
                                 std::size_t length) {
    if (length >= kStep + kReach) {
      for (const std::size_t last = length - (kStep + kReach); from <= last; from += kStep) {
        Ops::Prefetch(bytes + from + kPrefetchAhead);
        if (!MayClose(bytes + from, Lanes())) continue;
        const std::uint64_t found = Pass::ClosingMask(bytes + from, Lanes());
        if (found != 0) return from + CountTrailingZeros(found);
      }
    }
    return FindScalar<ClosingProbe>(bytes, from, length);
  }
};

}  // namespace
}  // namespace pagewash::detail
