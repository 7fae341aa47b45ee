#pragma once

// What MainWindow looks like, the same on every platform.

#include "pagewash/version.h"
#include "ui/toolkit.h"

namespace pagewash {

inline constexpr char kWindowTitle[] = PAGEWASH_WINDOW_TITLE;
inline constexpr int kInnerWidth = 400;
inline constexpr int kInnerHeight = 400;

inline constexpr char kCheckboxCaption[] = "Overwrite files";
inline constexpr char kCheckboxTooltip[] = "If unchecked, app adds '~' to filename";
inline constexpr toolkit::Rect kCheckboxRect{0, 0, 400, 20};

inline constexpr char kLabelText[] = "Drop html here";
inline constexpr toolkit::Rect kLabelRect{0, 200, 400, 20};

struct Point {
  int left;
  int top;
};

// Top-left corner of a window of the given outer size centred on a screen:
// never left of or above the screen's edge, each half rounded down.
Point CentredPosition(int outer_width, int outer_height, int screen_width,
                      int screen_height);

}  // namespace pagewash
