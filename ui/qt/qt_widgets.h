#pragma once

// The Qt widgets behind the toolkit's opaque handles, for the toolkit itself
// and for tests that inspect the window.

#include <QWidget>

#include "ui/toolkit.h"

namespace pagewash::toolkit::qt {

inline QWidget* WidgetOf(Window window) {
  return reinterpret_cast<QWidget*>(window);
}
inline QWidget* WidgetOf(Gadget gadget) {
  return reinterpret_cast<QWidget*>(gadget);
}
inline Window WindowOf(QWidget* widget) {
  return reinterpret_cast<Window>(widget);
}
inline Gadget GadgetOf(QWidget* widget) {
  return reinterpret_cast<Gadget>(widget);
}

}  // namespace pagewash::toolkit::qt
