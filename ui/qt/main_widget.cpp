#include "ui/qt/main_widget.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QByteArray>
#include <QMimeData>
#include <xcb/xcb.h>

#include "ui/drop_intake.h"
#include "ui/qt/drop_paths.h"
#include "ui/qt/event_queue.h"

namespace pagewash::toolkit::qt {
namespace {

constexpr char kUriListMime[] = "text/uri-list";

PermittedEffects PermittedOf(Qt::DropActions actions) {
  return PermittedEffects{actions.testFlag(Qt::CopyAction)};
}

// Qt's proposed action follows the modifier keys (Shift: move, Alt or
// Ctrl+Shift: link); the action set here replaces it, so only the permitted
// actions count. Returns whether the effect is copy.
bool ShowEffect(QDropEvent* event, bool accepted) {
  if (DropEffectFor(accepted, PermittedOf(event->possibleActions())) !=
      DropEffect::kCopy) {
    event->ignore();
    return false;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

}  // namespace

MainWidget::MainWidget() : QWidget(nullptr) {}

void MainWidget::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  drag_accepted_ =
      AcceptsDrag(data != nullptr && data->hasFormat(kUriListMime),
                  PermittedOf(event->possibleActions()));
  ShowEffect(event, drag_accepted_);
}

void MainWidget::dragMoveEvent(QDragMoveEvent* event) {
  ShowEffect(event, drag_accepted_);
}

void MainWidget::dragLeaveEvent(QDragLeaveEvent* event) {
  drag_accepted_ = false;
  event->accept();
}

void MainWidget::dropEvent(QDropEvent* event) {
  const bool accepted = drag_accepted_;
  drag_accepted_ = false;
  if (!ShowEffect(event, accepted)) return;
  // The list is fetched from the source once and copied; the drag and its
  // data end when this handler returns, before any file is converted. An
  // empty answer is a fetch that failed: the source is told nothing was
  // taken.
  const QMimeData* data = event->mimeData();
  const QByteArray list =
      data != nullptr ? data->data(QLatin1String(kUriListMime)) : QByteArray();
  if (list.isEmpty()) {
    event->ignore();
    return;
  }
  QueueEvent({EventKind::kWindowDrop, LocalPathsOf(list)});
}

void MainWidget::closeEvent(QCloseEvent* event) {
  // The window stays open; the loop ends on the close event and shut-down
  // destroys the window.
  event->ignore();
  QueueEvent({EventKind::kClose, {}});
}

bool MainWidget::nativeEvent(const QByteArray& type, void* message, qintptr*) {
  // A window destroyed by another client (xdotool windowclose) leaves Qt
  // believing it is still shown, and no close request ever comes: the end
  // of the X window is taken as one.
  if (type != QByteArrayLiteral("xcb_generic_event_t") || message == nullptr) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
      reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window ==
          static_cast<xcb_window_t>(winId())) {
    QueueEvent({EventKind::kClose, {}});
  }
  return false;
}

}  // namespace pagewash::toolkit::qt
