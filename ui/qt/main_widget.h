#pragma once

// The top-level widget of MainWindow. Its event handlers only decide and
// queue: a drop becomes one queued window-drop event, a close request or
// the window's end from outside a queued close event; none does any work of
// its own.

#include <QWidget>

namespace pagewash::toolkit::qt {

class MainWidget final : public QWidget {
 public:
  MainWidget();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& type, void* message,
                   qintptr* result) override;

 private:
  // Taken when the drag enters; holds until it leaves or drops.
  bool drag_accepted_ = false;
};

}  // namespace pagewash::toolkit::qt
