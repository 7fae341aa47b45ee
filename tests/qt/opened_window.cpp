/*
 * Gives each test a freshly started toolkit and a window with a label, a checkbox and file drops
 * registered, and turns the toolkit's handles back into Qt widgets so that tests can look at them
 * directly.
 */
#include "tests/qt/opened_window.h"

#include "ui/qt/qt_widgets.h"
#include "ui/window_layout.h"

namespace pagewash::toolkit::qt {

void OpenedWindowTest::SetUp() {
  ASSERT_TRUE(InitToolkit());
  window_ = OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight);
  ASSERT_NE(window_, nullptr);
  label_ = CreateLabel(window_, kLabelRect, kLabelText);
  checkbox_ = CreateCheckbox(window_, kCheckboxRect, kCheckboxCaption);
  AttachTooltip(window_, checkbox_, kCheckboxTooltip);
  RegisterFileDrop(window_);
  // Drag tests send their events to this native window, so it has to exist before a test body
  // starts.
  ASSERT_NE(window()->windowHandle(), nullptr);
}

void OpenedWindowTest::TearDown() { ReleaseToolkit(); }

QWidget* OpenedWindowTest::window() const { return WidgetOf(window_); }

QCheckBox* OpenedWindowTest::checkbox() const {
  return qobject_cast<QCheckBox*>(WidgetOf(checkbox_));
}

QLabel* OpenedWindowTest::label() const {
  return qobject_cast<QLabel*>(WidgetOf(label_));
}

}  // namespace pagewash::toolkit::qt
