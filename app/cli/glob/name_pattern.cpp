#include "app/cli/glob/name_pattern.h"

#include <cstddef>

#include "core/text/ascii.h"

namespace pagewash::cli {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
// More than anyone writes by hand; a pattern standing for more is a mistake
// (or "{a,b}{c,d}..." repeated), not a walk to run.
constexpr std::size_t kMostAlternatives = 1024;

unsigned char Folded(char c) { return ascii::ToLower(static_cast<unsigned char>(c)); }

// The position after the "]" that closes the set starting at pattern[start]
// ("["), or npos when it is not closed. A "]" right after "[" or "[!" is a
// member, not the end.
std::size_t SetEnd(std::string_view pattern, std::size_t start) {
  std::size_t i = start + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']') return i + 1;
  }
  return kNpos;
}

// Whether `c` is in the set pattern[start, end).
bool InSet(std::string_view pattern, std::size_t start, std::size_t end, char c) {
  std::size_t i = start + 1;
  bool negated = false;
  if (pattern[i] == '!' || pattern[i] == '^') {
    negated = true;
    ++i;
  }
  const unsigned char folded = Folded(c);
  const auto byte = static_cast<unsigned char>(c);
  bool in_set = false;
  for (bool first = true; i < end - 1; ++i, first = false) {
    const unsigned char low = Folded(pattern[i]);
    if (i + 2 < end - 1 && pattern[i + 1] == '-') {
      // A range holds the other case of every letter in it, whatever its
      // ends are: "[@-_]" spans "A" to "Z", so it takes "a" as well.
      const auto from = static_cast<unsigned char>(pattern[i]);
      const auto to = static_cast<unsigned char>(pattern[i + 2]);
      const unsigned char other = ascii::OtherCase(byte);
      if ((from <= byte && byte <= to) || (from <= other && other <= to)) in_set = true;
      i += 2;
    } else if (low == folded || (first && pattern[i] == ']' && c == ']')) {
      in_set = true;
    }
  }
  return in_set != negated;
}

enum class TokenKind { kByte, kAnyByte, kSet, kStar, kAnyRun, kAnyFolders };

struct Token {
  TokenKind kind;
  std::size_t start = 0, end = 0;  // kSet: its span in the pattern; kByte: the byte at start
};

// Into `tokens`, which a thread reuses from one match to the next.
void Tokens(std::string_view pattern, std::vector<Token>& tokens) {
  tokens.clear();
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '*') {
      std::size_t stars = i;
      while (stars < pattern.size() && pattern[stars] == '*') ++stars;
      const bool at_name_start = i == 0 || pattern[i - 1] == '/';
      if (stars - i == 1) {
        tokens.push_back({TokenKind::kStar});
      } else if (at_name_start && stars < pattern.size() && pattern[stars] == '/') {
        tokens.push_back({TokenKind::kAnyFolders});
        ++stars;  // the "/" is part of it: "a/**/b" matches "a/b"
      } else {
        tokens.push_back({TokenKind::kAnyRun});
      }
      i = stars;
    } else if (c == '?') {
      tokens.push_back({TokenKind::kAnyByte});
      ++i;
    } else if (const std::size_t end = c == '[' ? SetEnd(pattern, i) : kNpos; end != kNpos) {
      tokens.push_back({TokenKind::kSet, i, end});
      i = end;
    } else {
      tokens.push_back({TokenKind::kByte, i});
      ++i;
    }
  }
}

// One pass per token over the text, from the end: matches[j] tells whether
// the tokens from the current one on match text[j..]. Linear in the text for
// each token, whatever the stars, and no recursion.
// The thread's own vectors are reused, so that a walk matching every name
// allocates nothing per name.
bool AlternativeMatches(std::string_view pattern, std::string_view text) {
  thread_local std::vector<Token> tokens;
  thread_local std::vector<char> after, here;
  Tokens(pattern, tokens);
  const std::size_t n = text.size();
  after.assign(n + 1, 0);
  here.assign(n + 1, 0);
  after[n] = 1;
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const Token& token = tokens[t];
    bool through_a_slash = false;  // kAnyFolders: some "/" at or after j ends a match
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool more = j < n;
      const bool one_byte = more && text[j] != '/';
      bool matched = false;
      switch (token.kind) {
        case TokenKind::kByte:
          matched = more && Folded(text[j]) == Folded(pattern[token.start]) && after[j + 1];
          break;
        case TokenKind::kAnyByte: matched = one_byte && after[j + 1]; break;
        case TokenKind::kSet:
          matched = one_byte && after[j + 1] && InSet(pattern, token.start, token.end, text[j]);
          break;
        case TokenKind::kStar: matched = after[j] || (one_byte && here[j + 1]); break;
        case TokenKind::kAnyRun: matched = after[j] || (more && here[j + 1]); break;
        case TokenKind::kAnyFolders:
          if (more && text[j] == '/' && after[j + 1]) through_a_slash = true;
          matched = after[j] || through_a_slash;
          break;
      }
      here[j] = matched;
    }
    after.swap(here);
  }
  return after[0] != 0;
}

// Where the brace group starting at pattern[open] ends ("}" position), with
// the positions of its own commas; npos when it is not closed.
std::size_t GroupEnd(std::string_view pattern, std::size_t open, std::vector<std::size_t>& commas) {
  int depth = 0;
  for (std::size_t i = open; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') {
      const std::size_t end = SetEnd(pattern, i);
      if (end != kNpos) i = end - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i;
    } else if (c == ',' && depth == 1) {
      commas.push_back(i);
    }
  }
  return kNpos;
}

// The plain bytes after a leading "*" of an alternative made of nothing
// else; empty for any other.
std::string SuffixAfterStar(std::string_view alternative) {
  if (alternative.size() < 2 || alternative.front() != '*') return std::string();
  const std::string_view rest = alternative.substr(1);
  if (rest.find_first_of("*?[/") != kNpos) return std::string();
  return std::string(rest);
}

// Whether `text` is a name (no "/") that ends in `suffix`, letters in
// either case: what "*" and those bytes match.
bool EndsInSuffix(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (Folded(end[i]) != Folded(suffix[i])) return false;
  }
  return text.find('/') == kNpos;
}

bool Expand(std::string_view pattern, std::vector<std::string>& out, std::string& problem) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') {
      const std::size_t end = SetEnd(pattern, i);
      if (end == kNpos) {
        problem = "a '[' without its ']'";
        return false;
      }
      i = end - 1;
      continue;
    }
    if (c == '}') {
      problem = "a '}' without its '{'";
      return false;
    }
    if (c != '{') continue;
    std::vector<std::size_t> commas;
    const std::size_t close = GroupEnd(pattern, i, commas);
    if (close == kNpos) {
      problem = "a '{' without its '}'";
      return false;
    }
    const std::string_view before = pattern.substr(0, i);
    const std::string_view rest = pattern.substr(close + 1);
    std::size_t from = i + 1;
    commas.push_back(close);
    for (const std::size_t to : commas) {
      std::string one;
      one.append(before).append(pattern.substr(from, to - from)).append(rest);
      if (!Expand(one, out, problem)) return false;
      from = to + 1;
    }
    return true;
  }
  if (out.size() >= kMostAlternatives) {
    problem = "braces that stand for more than " + std::to_string(kMostAlternatives) +
              " patterns";
    return false;
  }
  out.emplace_back(pattern);
  return true;
}

}  // namespace

bool CompileGlob(std::string_view pattern, Glob& glob, std::string& problem) {
  glob = Glob();
  glob.by_path = pattern.find('/') != kNpos;
  // A leading "/" anchors the pattern at the walked folder, which a path
  // pattern is anyway: relative paths never begin with one.
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
    if (pattern.empty()) {
      problem = "nothing after the '/'";
      return false;
    }
  }
  if (!Expand(pattern, glob.alternatives, problem)) {
    glob.alternatives.clear();
    return false;
  }
  for (const std::string& alternative : glob.alternatives) {
    glob.suffixes.push_back(SuffixAfterStar(alternative));
  }
  return true;
}

bool GlobMatches(const Glob& glob, std::string_view text) {
  for (std::size_t i = 0; i < glob.alternatives.size(); ++i) {
    if (i < glob.suffixes.size() && !glob.suffixes[i].empty()) {
      if (EndsInSuffix(text, glob.suffixes[i])) return true;
      continue;
    }
    if (AlternativeMatches(glob.alternatives[i], text)) return true;
  }
  return false;
}

}  // namespace pagewash::cli
