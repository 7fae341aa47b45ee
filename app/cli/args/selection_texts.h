#pragma once

// The texts of --only-containing-from and --keep-containing-from: a file
// of one TEXT a line, each line's bytes exactly (a line ends at a line
// feed, which is not part of it; a carriage return before it is, as with
// grep -F -f).

#include <string>
#include <vector>

#include "app/cli/args/cli_options.h"
#include "core/strip/block_selection.h"

namespace pagewash::cli {

// Appends the lines of the file at `path` to `texts`. False with `problem`
// set when it cannot be read, holds no line, or holds an empty line: an
// empty TEXT is in every block, so it would choose all of them.
bool ReadSelectionTexts(const std::string& path, std::vector<std::string>& texts,
                        std::string& problem);

// The options' selection with the texts of their files added; false with
// `problem` set as above.
bool SelectionFor(const CliOptions& options, BlockSelection& selection, std::string& problem);

}  // namespace pagewash::cli
