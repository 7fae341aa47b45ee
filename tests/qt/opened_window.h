#pragma once

// A fixture that starts the toolkit and builds MainWindow the way the
// program's start-up does, and releases the toolkit afterwards.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include "ui/toolkit.h"

namespace pagewash::toolkit::qt {

class OpenedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QWidget* window() const;
  QWindow* native_window() const { return window()->windowHandle(); }
  QCheckBox* checkbox() const;
  QLabel* label() const;

  Window window_ = nullptr;
  Gadget label_ = nullptr;
  Gadget checkbox_ = nullptr;
};

}  // namespace pagewash::toolkit::qt
