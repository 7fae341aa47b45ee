#pragma once

// What pagewash-cli --blocks prints: one line per block, as compilers and
// rg print a match,
//
//   PATH:LINE:COLUMN: N bytes: <script>eval(atob("ZG9jdW1l…
//   PATH:LINE:COLUMN: N bytes, kept: <script src="searchtools.js"></script>
//
// LINE and COLUMN (in bytes, from 1) are of the block's first byte in the
// file as it was; N counts the block's own bytes. Kept blocks are listed
// only when a selection is in use.

#include <string>
#include <string_view>

#include "app/cli/runner/run_records.h"
#include "core/strip/block_span.h"

namespace pagewash::cli {

// Bytes of a block shown at most: enough to tell payloads apart, short
// enough that a line stays on one row of a terminal with its path.
constexpr std::size_t kShownBlockBytes = 48;

// The block's first bytes, cut at kShownBlockBytes on a character's start,
// with "…" after when the block has more; escaped as names are on a
// terminal (name_display.h), always, since a block's bytes would otherwise
// break the one line it has.
std::string ShownBlockHead(const BlockSpan& span);

// The block's first bytes, cut where the listing's copy ends, as a part of
// a JSON object: {"text":"..."} when they are UTF-8 (a character cut short
// at the end is left out), {"bytes":"<base64>"} otherwise.
std::string JsonBlockHead(const BlockSpan& span);

// The lines of every block of the report, or none for a report that was
// skipped or passed over; the path escaped when `on_terminal`.
std::string BlockLines(const Report& report, bool selecting, bool on_terminal);

}  // namespace pagewash::cli
