#include "app/cli/name_pattern.h"

#include <cstddef>

namespace pagewash::cli {
namespace {

unsigned char Folded(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 0x20) : b;
}

// Matches the set that starts at pattern[start] ("[") against `c`. Returns
// the position after its "]", or npos when the set is not closed.
std::size_t MatchSet(std::string_view pattern, std::size_t start, char c, bool& matched) {
  std::size_t i = start + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  const unsigned char folded = Folded(c);
  bool in_set = false;
  bool first = true;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && !first) {
      matched = in_set != negated;
      return i + 1;
    }
    first = false;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      // A range holds the other case of every letter in it, whatever its
      // ends are: "[@-_]" spans "A" to "Z", so it takes "a" as well.
      const auto low = static_cast<unsigned char>(pattern[i]);
      const auto high = static_cast<unsigned char>(pattern[i + 2]);
      const auto b = static_cast<unsigned char>(c);
      const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
      const auto other = static_cast<unsigned char>(letter ? b ^ 0x20 : b);
      if ((low <= b && b <= high) || (low <= other && other <= high)) in_set = true;
      i += 2;
    } else if (Folded(pattern[i]) == folded) {
      in_set = true;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool NameMatches(std::string_view pattern, std::string_view name) {
  // Iterative with one point to return to after the last "*": linear in
  // practice, and no recursion however many stars the pattern holds.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = ++p;
        star_name = n;
        continue;
      }
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        const std::size_t after = MatchSet(pattern, p, name[n], matched);
        if (after != std::string_view::npos) {
          if (matched) {
            p = after;
            ++n;
            continue;
          }
        } else if (Folded(name[n]) == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (Folded(c) == Folded(name[n])) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace pagewash::cli
