#pragma once

// The overwrite checkbox: a click anywhere in its band toggles it, as on
// Windows. QCheckBox alone takes only clicks on its box and caption, and
// deciding that is a virtual function of its own, hence the subclass.

#include <QCheckBox>

namespace pagewash::toolkit::qt {

class BandCheckbox final : public QCheckBox {
 public:
  BandCheckbox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

 protected:
  bool hitButton(const QPoint& pos) const override;
};

}  // namespace pagewash::toolkit::qt
