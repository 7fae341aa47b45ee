// The toolkit on Qt Widgets. Qt's own event loop is never run: WaitForEvent
// lets Qt dispatch what the window system delivers until one of our events
// (a drop or a close request) is queued, so the program sleeps in the
// window system's wait while idle and handles nothing while it converts.

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QScreen>
#include <QString>
#include <QTextDocument>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/linux/linux_util.h"
#include "ui/drop_intake.h"
#include "ui/qt/band_checkbox.h"
#include "ui/qt/event_queue.h"
#include "ui/qt/frame_extents_x11.h"
#include "ui/qt/main_widget.h"
#include "ui/qt/message_policy.h"
#include "ui/qt/qt_widgets.h"
#include "ui/toolkit.h"
#include "ui/window_layout.h"

namespace pagewash::toolkit {
namespace {

using qt::GadgetOf;
using qt::WidgetOf;
using qt::WindowOf;

struct ToolkitState {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<qt::MainWidget> window;
  // The paths of the last window-drop event taken, until the next is taken.
  std::optional<std::vector<std::string>> drop;
  // The signals that end the program by default, sent on purpose, held from
  // the start of the toolkit until the window's first events are done. A
  // conversion holds them off while it names a new file and renames it into
  // place, but only in its own thread: should one land in a thread of Qt's
  // instead (the X connection and D-Bus are read on threads of their own),
  // the program would end in between. Qt starts those threads meanwhile;
  // started with the signals blocked, they keep them blocked, and the
  // signals land in the main thread alone.
  std::unique_ptr<file_io::CatchableSignalsHeld> starting;
};
ToolkitState g_toolkit;

// QApplication keeps these for its whole life. The real command line is not
// passed: the program takes no arguments, and Qt would act on some.
int g_argc = 1;
char g_program_name[] = "pagewash";
char* g_argv[] = {g_program_name, nullptr};

QString FromText(const char* text) { return QString::fromLocal8Bit(text); }

QRect ToQRect(Rect rect) {
  return QRect(rect.left, rect.top, rect.width, rect.height);
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 128, 256}) {
    icon.addFile(QStringLiteral(":/icon/pagewash-%1.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

// The frame of a created, unmapped window. On X11 Qt learns it only after
// the window is mapped, too late to centre the window before it is seen, so
// the window manager is asked directly; elsewhere Qt's own answer stands.
QMargins FrameBeforeShowing(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    return window->windowHandle()->frameMargins();
  }
  const QMargins pixels = qt::FrameExtentsBeforeMapping(window->winId());
  const qreal ratio = window->devicePixelRatioF();
  return QMargins(qRound(pixels.left() / ratio), qRound(pixels.top() / ratio),
                  qRound(pixels.right() / ratio),
                  qRound(pixels.bottom() / ratio));
}


}  // namespace

bool InitToolkit() {
  qt::InstallMessagePolicy();
  g_toolkit.starting = std::make_unique<file_io::CatchableSignalsHeld>();
  g_toolkit.app = std::make_unique<QApplication>(g_argc, g_argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("pagewash"));
  QGuiApplication::setWindowIcon(ApplicationIcon());
  // Qt's event loop never runs, so lastWindowClosed would never be seen:
  // the window itself queues a close event when it ends (MainWidget).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  return true;
}

Window OpenWindow(const char* title, int inner_width, int inner_height) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!g_toolkit.app || screen == nullptr) return nullptr;
  auto window = std::make_unique<qt::MainWidget>();
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
  window->setWindowTitle(FromText(title));
  window->setWindowIcon(ApplicationIcon());
  window->setFixedSize(inner_width, inner_height);
  window->setAttribute(Qt::WA_AlwaysShowToolTips);

  // Created, not yet mapped: its frame can be known now, so it is placed
  // before it is shown and is never seen anywhere else.
  window->winId();
  if (window->windowHandle() == nullptr) return nullptr;
  const QMargins frame = FrameBeforeShowing(window.get());
  const QRect area = screen->geometry();  // panels included
  const Point corner = CentredPosition(
      inner_width + frame.left() + frame.right(),
      inner_height + frame.top() + frame.bottom(), area.width(), area.height());
  // setGeometry places the inner area; the frame goes around it.
  window->setGeometry(area.x() + corner.left + frame.left(),
                      area.y() + corner.top + frame.top(), inner_width,
                      inner_height);
  window->show();
  window->activateWindow();
  g_toolkit.window = std::move(window);
  return WindowOf(g_toolkit.window.get());
}

Gadget CreateLabel(Window window, Rect rect, const char* text) {
  QWidget* parent = WidgetOf(window);
  if (parent == nullptr) return nullptr;
  auto* label = new QLabel(parent);  // owned by the window
  label->setTextFormat(Qt::PlainText);
  label->setText(FromText(text));
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(ToQRect(rect));
  label->show();
  return GadgetOf(label);
}

Gadget CreateCheckbox(Window window, Rect rect, const char* caption) {
  QWidget* parent = WidgetOf(window);
  if (parent == nullptr) return nullptr;
  // A button's caption marks its shortcut with "&"; doubled, it is shown.
  QString text = FromText(caption);
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  auto* checkbox = new qt::BandCheckbox(text, parent);  // owned by the window
  checkbox->setChecked(false);
  checkbox->setGeometry(ToQRect(rect));
  checkbox->show();
  return GadgetOf(checkbox);
}

void AttachTooltip(Window, Gadget gadget, const char* text) {
  QWidget* target = WidgetOf(gadget);
  if (target == nullptr) return;
  QString tip = FromText(text);
  // Qt draws a tip that looks like markup as rich text, word-wrapped; such a
  // text is escaped instead and held on one line.
  if (Qt::mightBeRichText(tip)) {
    tip = QLatin1String("<p style='white-space:pre'>") + tip.toHtmlEscaped() +
          QLatin1String("</p>");
  }
  target->setToolTip(tip);
}

void RegisterFileDrop(Window window) {
  // The window alone: Qt hands a drop over a gadget to the nearest parent
  // that accepts drops.
  if (QWidget* target = WidgetOf(window)) target->setAcceptDrops(true);
}

Event WaitForEvent() {
  g_toolkit.drop.reset();
  if (!g_toolkit.app) return Event{EventKind::kClose, nullptr};
  if (g_toolkit.starting) {
    // What the window's showing started, before the signals may land.
    QCoreApplication::processEvents();
    g_toolkit.starting.reset();
  }
  while (!qt::HasQueuedEvent()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  qt::QueuedEvent next = qt::TakeQueuedEvent();
  if (next.kind != EventKind::kWindowDrop) return Event{next.kind, nullptr};
  g_toolkit.drop = std::move(next.paths);
  return Event{EventKind::kWindowDrop, &*g_toolkit.drop};
}

std::string ReadDroppedFileList(const Event& event) {
  if (event.kind != EventKind::kWindowDrop || event.drop_data == nullptr) {
    return {};
  }
  return JoinDroppedPaths(
      *static_cast<const std::vector<std::string>*>(event.drop_data));
}

bool IsGadgetChecked(Gadget gadget) {
  const auto* checkbox = qobject_cast<const QCheckBox*>(WidgetOf(gadget));
  return checkbox != nullptr && checkbox->isChecked();
}

void ReleaseToolkit() {
  g_toolkit.drop.reset();
  g_toolkit.window.reset();
  qt::ClearQueuedEvents();
  g_toolkit.app.reset();
}

}  // namespace pagewash::toolkit
