#pragma once

// The one-line progress display on standard error: drawn over itself with a
// carriage return, erased before any other line and at the end.

#include <string>

namespace pagewash::cli {

struct ProgressLine {
  std::size_t shown = 0;  // characters on screen now; 0: nothing shown
};

void DrawProgress(ProgressLine& line, std::string text, int width);
void EraseProgress(ProgressLine& line);

}  // namespace pagewash::cli
