/*
 * Checks CentredPosition against a table of window and screen sizes, where each axis is worked out
 * by itself as half the spare room and never less than 0.
 */
#include "ui/window_layout.h"

#include <gtest/gtest.h>

namespace pagewash {
namespace {

TEST(CentredPosition, HalvesTheSpareRoomRoundingDownAndNeverGoesNegative) {
  struct Row {
    const char* why;
    int outer_width, outer_height, screen_width, screen_height;
    int left, top;
  };
  // In the first row (1280 - 416) / 2 = 432 and (1024 - 439) / 2 = 292, the half being dropped. A
  // 416 wide window on a 320 wide screen would come to -48 and is held at 0.
  const Row rows[] = {
      {"even spare room", 416, 439, 1280, 1024, 432, 292},
      {"odd spare room rounds down", 417, 440, 1280, 1025, 431, 292},
      {"exactly the screen's size", 1280, 1024, 1280, 1024, 0, 0},
      {"wider than the screen sits at the left edge", 416, 439, 320, 1024, 0, 292},
      {"taller than the screen sits at the top edge", 416, 439, 1280, 240, 432, 0},
      {"larger both ways", 416, 439, 320, 240, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Point p = CentredPosition(row.outer_width, row.outer_height, row.screen_width,
                                    row.screen_height);
    EXPECT_EQ(p.left, row.left);
    EXPECT_EQ(p.top, row.top);
  }
}

}  // namespace
}  // namespace pagewash
