#include "core/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pagewash {
namespace {

constexpr std::size_t kContext = 3;

std::size_t CountLineFeeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Where the line holding `at` begins: just after the line feed before it.
std::size_t LineStart(std::string_view text, std::size_t at) {
  while (at > 0 && text[at - 1] != '\n') --at;
  return at;
}

// Just past the first line feed at or after `at`; the end when there is none.
std::size_t PastLineFeed(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
  return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1
              : text.size();
}

// How many lines `text` holds; the last may have no line feed.
std::size_t LineCount(std::string_view text) {
  return CountLineFeeds(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The lines of `text`, each with its line feed (the last may have none).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = PastLineFeed(text, at);
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// A run of whole lines of `before` that the edits change, [begin, end), and
// what they become; `old_line` and `new_line` number its first line, from 0,
// in the two contents.
struct Region {
  std::size_t begin = 0, end = 0;
  std::string after;
  std::size_t old_line = 0, new_line = 0;
};

// Each changed run of lines, with the edits within it applied. A region
// starts where the line of its first edit starts, and ends past a line
// feed that no edit touches (or at the end of `before`), so that its old
// and new texts both start and end at line boundaries: an edit that takes
// a line feed joins the next line to its own, and an edit that reaches a
// line already in the region joins it.
std::vector<Region> Regions(std::string_view before, const std::vector<DiffEdit>& edits) {
  std::vector<Region> regions;
  std::size_t at = 0;                  // how far `before` was counted
  std::size_t old_line = 0;            // line feeds of `before` up to `at`
  std::ptrdiff_t lines_gained = 0;     // new line feeds minus old, up to `at`
  for (std::size_t i = 0; i < edits.size();) {
    Region region;
    region.begin = LineStart(before, edits[i].begin);
    old_line += CountLineFeeds(before.substr(at, region.begin - at));
    region.old_line = old_line;
    region.new_line = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_line) + lines_gained);
    std::size_t copied = region.begin;
    region.end = region.begin;
    while (i < edits.size() && (edits[i].begin < region.end || region.end == region.begin)) {
      const DiffEdit& edit = edits[i];
      region.after.append(before.substr(copied, edit.begin - copied));
      region.after.append(edit.replacement);
      lines_gained += static_cast<std::ptrdiff_t>(CountLineFeeds(edit.replacement)) -
                      static_cast<std::ptrdiff_t>(CountLineFeeds(
                          before.substr(edit.begin, edit.end - edit.begin)));
      copied = edit.end;
      region.end = PastLineFeed(before, edit.end);
      ++i;
    }
    region.after.append(before.substr(copied, region.end - copied));
    old_line += CountLineFeeds(before.substr(region.begin, region.end - region.begin));
    at = region.end;
    regions.push_back(std::move(region));
  }
  return regions;
}

bool HasLineFeed(std::string_view line) { return !line.empty() && line.back() == '\n'; }

void AppendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  if (!HasLineFeed(line)) out += "\n\\ No newline at end of file\n";
}

// "@@ -l,s +l,s @@": a range of no lines names the line before it, as diff
// writes it.
void AppendHeader(std::string& out, std::size_t old_first, std::size_t old_count,
                  std::size_t new_first, std::size_t new_count) {
  const auto range = [&out](std::size_t first, std::size_t count) {
    out += std::to_string(count == 0 ? first : first + 1);
    if (count != 1) out += "," + std::to_string(count);
  };
  out += "@@ -";
  range(old_first, old_count);
  out += " +";
  range(new_first, new_count);
  out += " @@\n";
}

// The lines of `before` read in order, from a known line on: context is
// taken from around the regions only, so a big file with few changes costs
// no list of all its lines.
struct LineCursor {
  std::string_view text;
  std::size_t line = 0, at = 0;  // the line the cursor is at, and where it starts

  std::string_view Next() {
    const std::size_t end = PastLineFeed(text, at);
    const std::string_view taken = text.substr(at, end - at);
    at = end;
    ++line;
    return taken;
  }
};

// One hunk under construction: its lines, and where it starts in both.
struct Hunk {
  std::string body;
  std::size_t old_first = 0, new_first = 0;
  std::size_t old_count = 0, new_count = 0;
};

// The lines from the cursor up to line `to`, as context.
void AddContext(Hunk& hunk, LineCursor& cursor, std::size_t to) {
  while (cursor.line < to && cursor.at < cursor.text.size()) {
    AppendLine(hunk.body, ' ', cursor.Next());
    ++hunk.old_count;
    ++hunk.new_count;
  }
}

void AddContextLines(Hunk& hunk, const std::vector<std::string_view>& lines, std::size_t from,
                     std::size_t to) {
  for (std::size_t k = from; k < to; ++k) AppendLine(hunk.body, ' ', lines[k]);
  hunk.old_count += to - from;
  hunk.new_count += to - from;
}

// A region's own lines: those it leaves as they were at its start and end
// as context, the rest as removed and added.
void AddRegion(Hunk& hunk, std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> old_lines = Lines(old_text), new_lines = Lines(new_text);
  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() &&
         old_lines[head] == new_lines[head]) {
    ++head;
  }
  std::size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  AddContextLines(hunk, old_lines, 0, head);
  for (std::size_t k = head; k < old_lines.size() - tail; ++k) {
    AppendLine(hunk.body, '-', old_lines[k]);
  }
  for (std::size_t k = head; k < new_lines.size() - tail; ++k) {
    AppendLine(hunk.body, '+', new_lines[k]);
  }
  hunk.old_count += old_lines.size() - tail - head;
  hunk.new_count += new_lines.size() - tail - head;
  AddContextLines(hunk, old_lines, old_lines.size() - tail, old_lines.size());
}

// The hunk ends with the context after its last region; the cursor is there.
void Close(std::string& out, Hunk& hunk, LineCursor& cursor) {
  AddContext(hunk, cursor, cursor.line + kContext);
  AppendHeader(out, hunk.old_first, hunk.old_count, hunk.new_first, hunk.new_count);
  out += hunk.body;
}

}  // namespace

std::string UnifiedDiffHunks(std::string_view before, const std::vector<DiffEdit>& edits) {
  std::vector<DiffEdit> changing;
  for (const DiffEdit& edit : edits) {
    if (edit.end > edit.begin || !edit.replacement.empty()) changing.push_back(edit);
  }
  if (changing.empty()) return std::string();
  std::string out;
  Hunk hunk;
  LineCursor cursor{before};
  bool open = false;
  for (const Region& region : Regions(before, changing)) {
    // Regions whose context would touch or overlap share a hunk, the lines
    // between them as context.
    if (open && region.old_line > cursor.line + 2 * kContext) {
      Close(out, hunk, cursor);
      open = false;
    }
    if (!open) {
      const std::size_t lead = std::min(region.old_line, kContext);
      hunk = Hunk();
      hunk.old_first = region.old_line - lead;
      hunk.new_first = region.new_line - lead;
      std::size_t start = region.begin;
      for (std::size_t k = 0; k < lead; ++k) start = LineStart(before, start - 1);
      cursor.line = hunk.old_first;
      cursor.at = start;
      open = true;
    }
    AddContext(hunk, cursor, region.old_line);
    const std::string_view old_text = before.substr(region.begin, region.end - region.begin);
    AddRegion(hunk, old_text, region.after);
    cursor.line = region.old_line + LineCount(old_text);
    cursor.at = region.end;
  }
  Close(out, hunk, cursor);
  return out;
}

std::vector<DiffEdit> EditsOfKeptRanges(std::string_view before,
                                        const std::vector<KeptRange>& kept) {
  std::vector<DiffEdit> edits;
  std::size_t at = 0;
  for (const KeptRange& range : kept) {
    if (range.offset > at) edits.push_back(DiffEdit{at, range.offset, {}});
    at = std::size_t{range.offset} + range.size;
  }
  if (at < before.size()) edits.push_back(DiffEdit{at, before.size(), {}});
  return edits;
}

std::vector<DiffEdit> EditsBetween(std::string_view before, std::string_view after) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  if (head == before.size() && head == after.size()) return {};
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  return {DiffEdit{head, before.size() - tail, after.substr(head, after.size() - head - tail)}};
}

namespace {

// Whether the bytes of `before` outside `edits` (none of which inserts
// anything), in order, are `after`.
bool LeavesExactly(std::string_view before, const std::vector<DiffEdit>& edits,
                   std::string_view after) {
  std::size_t at = 0, made = 0;
  for (const DiffEdit& edit : edits) {
    const std::size_t kept = edit.begin - at;
    if (after.compare(made, kept, before.substr(at, kept)) != 0) return false;
    made += kept;
    at = edit.end;
  }
  return after.size() - made == before.size() - at && after.substr(made) == before.substr(at);
}

}  // namespace

std::string DiffOfRemoval(std::string_view before, std::string_view after,
                          const std::vector<BlockSpan>& blocks) {
  std::vector<DiffEdit> edits;
  for (const BlockSpan& block : blocks) {
    if (block.kept) continue;
    const std::size_t begin = block.offset, end = std::size_t{block.offset} + block.extent;
    if (end > before.size()) return DiffOfRemoval(before, after);
    // Extents nest (a joined block holds those cut before it) or follow
    // one another; the list is in the order of their offsets.
    if (!edits.empty() && begin <= edits.back().end) {
      edits.back().end = std::max(edits.back().end, end);
    } else {
      edits.push_back(DiffEdit{begin, end, {}});
    }
  }
  if (edits.empty() || !LeavesExactly(before, edits, after)) return DiffOfRemoval(before, after);
  return UnifiedDiffHunks(before, edits);
}

std::string DiffOfRemoval(std::string_view before, std::string_view after) {
  if (before == after) return std::string();
  KeptRanges kept;
  FindKeptRanges(before.data(), before.size(), SIZE_MAX, kept);
  bool same = kept.total == after.size();
  for (std::size_t i = 0, at = 0; same && i < kept.ranges.size(); ++i) {
    const KeptRange& range = kept.ranges[i];
    same = before.compare(range.offset, range.size, after.substr(at, range.size)) == 0;
    at += range.size;
  }
  return UnifiedDiffHunks(before, same ? EditsOfKeptRanges(before, kept.ranges)
                                       : EditsBetween(before, after));
}

}  // namespace pagewash
