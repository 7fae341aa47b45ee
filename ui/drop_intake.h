#pragma once

// Turning one drop into a batch of conversions; no platform code here.

#include <string>
#include <string_view>
#include <vector>

namespace pagewash {

// The paths of one drop in drop order, joined by single line feeds, with no
// separator before the first or after the last. Empty: no path.
using DroppedFileList = std::string;

using OverwriteQuery = bool (*)();

// What a drag source permits, in the front end's own terms. Each toolkit
// maps its platform's effect bits into this record, and a DropEffect back
// into its platform's bits, by name: no value is shared with a platform.
// Only copy is ever shown, so copy is all the record keeps.
struct PermittedEffects {
  bool copy = false;
};

enum class DropEffect { kNone, kCopy };

// Taken once when a drag enters the window.
bool AcceptsDrag(bool offers_file_list, PermittedEffects permitted);

// The effect to show or report: copy for an accepted drag whose source
// permits copy, none otherwise. Modifier keys never change it.
DropEffect DropEffectFor(bool accepted, PermittedEffects permitted);

DroppedFileList JoinDroppedPaths(const std::vector<std::string>& paths);

// Every segment between line feeds, empty ones included; none for "".
std::vector<std::string_view> SplitDroppedFileList(std::string_view list);

// Calls `convert(path, overwrite)` for each non-empty path of `list` in
// order, asking `is_overwrite_checked` once per path just before: the box
// may be ticked or cleared while a drop is being converted, and each file
// takes the state of its own moment.
template <typename Convert>
void ForEachDroppedPath(const DroppedFileList& list, OverwriteQuery is_overwrite_checked,
                        Convert&& convert) {
  for (std::string_view path : SplitDroppedFileList(list)) {
    if (path.empty()) continue;
    const bool overwrite = is_overwrite_checked();
    convert(std::string(path), overwrite);
  }
}

// Converts the paths of one drop, their overwrite states read as
// ForEachDroppedPath reads them, side by side on threads of their own with
// the results of converting them one by one in drop order; returns when
// all are done. Nothing stops the batch: a file that cannot be converted
// is skipped.
void ProcessDroppedFiles(const DroppedFileList& list,
                         OverwriteQuery is_overwrite_checked);

}  // namespace pagewash
