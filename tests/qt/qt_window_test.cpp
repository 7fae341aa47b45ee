// MainWindow on Qt: its frame, placement, gadgets, texts, close requests
// and the checkbox query.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <string>

#include "tests/qt/opened_window.h"
#include "ui/qt/qt_widgets.h"
#include "ui/window_layout.h"

namespace pagewash::toolkit::qt {
namespace {

// QRect's four-number constructor takes a corner and a size, not two corners: Rect{0, 40, 400, 20}
// gives right() 399 and bottom() 59.
QRect ToQRect(Rect rect) {
  return QRect(rect.left, rect.top, rect.width, rect.height);
}

// Qt's tooltip window, found by the name Qt gives it.
const QWidget* TipLabel() {
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    // Visibility is part of the search because Qt can keep a hidden tip window for a while after
    // hideText.
    if (widget->objectName() == QLatin1String("qtooltip_label") &&
        widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

using WindowTest = OpenedWindowTest;

TEST_F(WindowTest, InnerAreaIsFixedAt400By400AndShown) {
  EXPECT_EQ(window()->windowTitle(), QString(kWindowTitle));
  EXPECT_TRUE(window()->isWindow());
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->size(), QSize(400, 400));
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(window()->minimumSize(), QSize(400, 400));
  EXPECT_EQ(window()->maximumSize(), QSize(400, 400));
  EXPECT_EQ(native_window()->size(), QSize(400, 400));
}

TEST_F(WindowTest, FrameHasTitleMenuAndCloseButNoMinimiseOrMaximise) {
  // The flags the window system is given, not only the widget's own.
  for (const Qt::WindowFlags flags :
       {window()->windowFlags(), native_window()->flags()}) {
    // The masked bits are compared as a whole because Qt::Dialog contains the Qt::Window bit;
    // testFlag(Qt::Window) would pass for a dialog too.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    // CustomizeWindowHint turns off Qt's default title bar hints, so the ones checked below must
    // each be set explicitly.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  }
}

TEST_F(WindowTest, CentredOnThePrimaryScreenByItsOuterSize) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect outer = window()->frameGeometry();
  const Point corner = CentredPosition(outer.width(), outer.height(),
                                       screen.width(), screen.height());
  // CentredPosition sees sizes only, so the screen's own origin is added: on a primary screen
  // starting at x = 1920, a corner.left of 500 means x = 2420.
  EXPECT_EQ(outer.topLeft(), screen.topLeft() + QPoint(corner.left, corner.top));
  // WA_Moved marks a window that was given an explicit position.
  EXPECT_TRUE(window()->testAttribute(Qt::WA_Moved));
}

TEST_F(WindowTest, GadgetsStandAtTheirRectanglesWithTheirTexts) {
  // Fatal checks, because both pointers are dereferenced below.
  ASSERT_NE(checkbox(), nullptr);
  ASSERT_NE(label(), nullptr);
  // geometry() is relative to the parent, so the rectangles count from the window's inner corner
  // only while the window is that parent.
  EXPECT_EQ(checkbox()->parentWidget(), window());
  EXPECT_EQ(checkbox()->geometry(), ToQRect(kCheckboxRect));
  EXPECT_EQ(checkbox()->text(), QString(kCheckboxCaption));
  EXPECT_FALSE(checkbox()->isTristate());
  EXPECT_FALSE(checkbox()->isChecked());
  EXPECT_TRUE(checkbox()->isVisible());

  EXPECT_EQ(label()->parentWidget(), window());
  EXPECT_EQ(label()->geometry(), ToQRect(kLabelRect));
  EXPECT_EQ(label()->text(), QString(kLabelText));
  EXPECT_EQ(label()->textFormat(), Qt::PlainText);
  // The mask drops the vertical alignment bits, which this test leaves open.
  EXPECT_EQ(label()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_TRUE(label()->isVisible());
}

TEST_F(WindowTest, OnlyTheWindowTakesDrops) {
  // Qt offers a drag to the nearest widget up the parent chain that accepts drops, so one over the
  // checkbox or label still reaches the window.
  EXPECT_TRUE(window()->acceptDrops());
  EXPECT_FALSE(checkbox()->acceptDrops());
  EXPECT_FALSE(label()->acceptDrops());
}

TEST_F(WindowTest, TooltipCoversTheWholeCheckboxAlsoWhenInactive) {
  EXPECT_EQ(checkbox()->toolTip(), QString(kCheckboxTooltip));
  // Without this attribute Qt shows tips only while the window is active.
  EXPECT_TRUE(window()->testAttribute(Qt::WA_AlwaysShowToolTips));
  // The far right end of the band, well away from the box and its caption.
  const QPoint far_right(kCheckboxRect.width - 3, kCheckboxRect.height / 2);
  // Sending the help event directly shows the tip without a real pointer or the hover delay.
  QHelpEvent help(QEvent::ToolTip, far_right, checkbox()->mapToGlobal(far_right));
  QCoreApplication::sendEvent(checkbox(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QString(kCheckboxTooltip));
  // The tip is shared by the whole application, so it is hidden before another test looks for one.
  QToolTip::hideText();
}

TEST_F(WindowTest, TextsStayPlainWithAmpersandsAndMarkup) {
  const char caption[] = "&Save & <b>go</b>";
  auto* box = qobject_cast<QCheckBox*>(
      WidgetOf(CreateCheckbox(window_, Rect{0, 40, 400, 20}, caption)));
  // qobject_cast also gives null for a widget of another class, so this proves the type as well.
  ASSERT_NE(box, nullptr);
  // Drawn as written: every "&" doubled, so no letter becomes a shortcut.
  EXPECT_EQ(box->text(), QString("&&Save && <b>go</b>"));
  // A single "&" before the S would have made Alt+S the shortcut.
  EXPECT_TRUE(box->shortcut().isEmpty());

  const char text[] = "<i>one</i> & two";
  auto* hint = qobject_cast<QLabel*>(
      WidgetOf(CreateLabel(window_, Rect{0, 60, 400, 20}, text)));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->textFormat(), Qt::PlainText);
  // Stored unchanged, unlike the caption: a QLabel treats "&" as a shortcut mark only when it has
  // a buddy.
  EXPECT_EQ(hint->text(), QString(text));

  // A tip that looks like markup is escaped, and kept from wrapping although
  // it is far wider than Qt lets a rich-text tip grow.
  const std::string tip = "<b>not bold</b> & " + std::string(300, 'w');
  AttachTooltip(window_, GadgetOf(box), tip.c_str());
  // Parsing the stored tip back as HTML compares what a reader sees, whatever markup surrounds the
  // escaped text.
  QTextDocument document;
  document.setHtml(box->toolTip());
  EXPECT_EQ(document.toPlainText(), QString::fromStdString(tip));
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(box, &help);
  ASSERT_TRUE(QToolTip::isVisible());
  const QWidget* shown = TipLabel();
  ASSERT_NE(shown, nullptr);
  // Less than two line heights means one line: with a font height of 16 the tip must stay under
  // 32.
  EXPECT_LT(shown->height(), 2 * shown->fontMetrics().height());
  // The 300 letters alone set the lower bound; the words before them come on top.
  EXPECT_GT(shown->width(), shown->fontMetrics().horizontalAdvance(
                                QString(300, QLatin1Char('w'))));
  QToolTip::hideText();
}

TEST_F(WindowTest, CloseRequestBecomesCloseEventAndLeavesWindowOpen) {
  // QWindow::close goes the way of the window manager's close request.
  EXPECT_FALSE(native_window()->close());
  EXPECT_FALSE(window()->close());
  EXPECT_TRUE(window()->isVisible());
  // One event for each of the two close calls above, so neither request is lost or merged with the
  // other.
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    const Event event = WaitForEvent();
    EXPECT_EQ(event.kind, EventKind::kClose);
    EXPECT_EQ(event.drop_data, nullptr);
  }
  EXPECT_TRUE(window()->isVisible());
}

TEST_F(WindowTest, CheckedStateIsReadLiveFromTheCheckbox) {
  EXPECT_FALSE(IsGadgetChecked(checkbox_));
  // The box starts unchecked, so each value is a real change, and the last leaves it checked for
  // the click below.
  for (const bool checked : {true, false, true}) {
    SCOPED_TRACE(checked);
    checkbox()->setChecked(checked);
    EXPECT_EQ(IsGadgetChecked(checkbox_), checked);
  }
  checkbox()->click();
  EXPECT_FALSE(IsGadgetChecked(checkbox_));
}

TEST_F(WindowTest, AClickAnywhereInTheBandTogglesTheCheckbox) {
  // The box's middle, the caption, and empty band far from both.
  const QPoint points[] = {{8, 10}, {60, 10}, {200, 3}, {390, 10}, {399, 19}};
  for (const QPoint& at : points) {
    SCOPED_TRACE(QString("at %1,%2").arg(at.x()).arg(at.y()).toStdString());
    const QPointF global = checkbox()->mapToGlobal(QPointF(at));
    // A press reports the left button as both cause and held; the release reports it as cause
    // only. The button toggles on the release.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // The state carries over between points, so each click is compared with the one before: false
    // to true at the first, back to false at the second.
    const bool before = IsGadgetChecked(checkbox_);
    QCoreApplication::sendEvent(checkbox(), &press);
    QCoreApplication::sendEvent(checkbox(), &release);
    EXPECT_EQ(IsGadgetChecked(checkbox_), !before);
  }
}

TEST_F(WindowTest, CheckedStateOfNoCheckboxIsFalse) {
  EXPECT_FALSE(IsGadgetChecked(nullptr));
  // A gadget that exists but is no checkbox also reads as unchecked.
  EXPECT_FALSE(IsGadgetChecked(label_));
}

TEST(ToolkitWithoutWindowTest, GadgetsOfNoWindowAreNull) {
  // No fixture stands behind this test, so it starts and releases the toolkit itself.
  ASSERT_TRUE(InitToolkit());
  EXPECT_EQ(CreateLabel(nullptr, kLabelRect, kLabelText), nullptr);
  EXPECT_EQ(CreateCheckbox(nullptr, kCheckboxRect, kCheckboxCaption), nullptr);
  // These two calls are checked only by returning without a crash.
  AttachTooltip(nullptr, nullptr, kCheckboxTooltip);
  RegisterFileDrop(nullptr);
  ReleaseToolkit();
  ReleaseToolkit();  // also twice, as after a failed start
}

}  // namespace
}  // namespace pagewash::toolkit::qt
