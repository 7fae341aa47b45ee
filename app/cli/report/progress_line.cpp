#include "app/cli/report/progress_line.h"

#include "app/cli/base/standard_streams.h"

namespace pagewash::cli {

void DrawProgress(ProgressLine& line, std::string text, int width) {
  // One column short of the width: writing the last column makes some
  // terminals wrap, and the carriage return would then miss the line.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
  if (text.size() > room) text.resize(room);
  const std::size_t drawn = text.size();
  if (drawn < line.shown) text.append(line.shown - drawn, ' ');
  WriteText(Stream::kErr, "\r" + text + "\r");
  line.shown = drawn;
}

void EraseProgress(ProgressLine& line) {
  if (line.shown == 0) return;
  // Blanks rather than an escape sequence, which not every console knows.
  WriteText(Stream::kErr, "\r" + std::string(line.shown, ' ') + "\r");
  line.shown = 0;
}

}  // namespace pagewash::cli
