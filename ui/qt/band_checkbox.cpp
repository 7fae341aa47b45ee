/*
 * Widens the checkbox's clickable area to its whole rectangle.
 */
#include "ui/qt/band_checkbox.h"

namespace pagewash::toolkit::qt {

bool BandCheckbox::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

}  // namespace pagewash::toolkit::qt
