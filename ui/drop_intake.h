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
using FileConverter = void (*)(const std::string& path, bool overwrite);

// What a drag source permits, in the front end's own terms. Each toolkit
// maps its platform's effect bits into this record, and a DropEffect back
// into its platform's bits, by name: no value is shared with a platform.
struct PermittedEffects {
  bool copy = false;
  bool move = false;
  bool link = false;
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

// Converts each non-empty path in order, asking `is_overwrite_checked` once
// per path just before its conversion. Nothing stops the batch.
void ProcessDroppedFiles(const DroppedFileList& list,
                         OverwriteQuery is_overwrite_checked,
                         FileConverter convert);
void ProcessDroppedFiles(const DroppedFileList& list,
                         OverwriteQuery is_overwrite_checked);

}  // namespace pagewash
