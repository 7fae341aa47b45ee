#include "ui/window_layout.h"

#include <algorithm>

namespace pagewash {

Point CentredPosition(int outer_width, int outer_height, int screen_width,
                      int screen_height) {
  // Both operands are non-negative, so integer division rounds down.
  return Point{(screen_width - std::min(outer_width, screen_width)) / 2,
               (screen_height - std::min(outer_height, screen_height)) / 2};
}

}  // namespace pagewash
