#pragma once

// The change a conversion makes to a file, as the hunks of a unified diff
// (3 lines of context, "\ No newline at end of file" where a last line has
// no line feed), for a reader to review and for patch(1) or git apply to
// replay. Lines end at line feeds only: a carriage return is a byte of its
// line, so CR LF files come out as they are.
//
// Removal only deletes bytes, so the result is the input with some spans
// taken out, and the ranges the removal keeps say exactly which: each
// changed line is found from them directly, in one pass, with no search
// for a match between the two contents.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/strip/block_span.h"
#include "core/strip/kept_ranges.h"

namespace pagewash {

// The bytes before[begin, end) replaced by `replacement`.
struct DiffEdit {
  std::size_t begin = 0, end = 0;
  std::string_view replacement;
};

// The hunks (from the first "@@" on; no "---"/"+++" lines) that turn
// `before` into what `edits` make of it. The edits are in order and do not
// overlap. Empty when they change nothing.
std::string UnifiedDiffHunks(std::string_view before, const std::vector<DiffEdit>& edits);

// The spans of `before` between and around `kept`, each replaced by
// nothing: the edits of a removal whose kept ranges these are.
std::vector<DiffEdit> EditsOfKeptRanges(std::string_view before,
                                        const std::vector<KeptRange>& kept);

// One edit from the first byte at which the two differ to the last: the
// edits of any change, for contents whose kept ranges are not known.
std::vector<DiffEdit> EditsBetween(std::string_view before, std::string_view after);

// The hunks from `before` to `after`, the result of removing blocks from it.
// The kept ranges of a full removal of `before` are found again and used
// when they give `after` exactly; any other result (one that kept some
// blocks) is diffed by EditsBetween, which is right for any pair.
std::string DiffOfRemoval(std::string_view before, std::string_view after);

// The same, for a removal that chose its blocks and listed each one met
// (block_span.h): the union of the removed blocks' extents is the edit,
// when cutting it from `before` gives `after`; else as above.
std::string DiffOfRemoval(std::string_view before, std::string_view after,
                          const std::vector<BlockSpan>& blocks);

}  // namespace pagewash
