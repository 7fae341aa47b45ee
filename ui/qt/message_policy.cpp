/*
 * Ends the process inside the message handler, before Qt can abort or exit by itself, and drops
 * messages that would not end it; two globals set by FailOnFatalMessages choose the ending.
 */
#include "ui/qt/message_policy.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace pagewash::toolkit::qt {
namespace {

bool g_fail_on_fatal = false;
void (*g_clean_up)() = nullptr;

// Qt calls exit(1) right after this warning.
bool EndsTheProcess(QtMsgType type, const QString& message) {
  return type == QtFatalMsg ||
         message.startsWith(QLatin1String("The X11 connection broke"));
}

void HandleQtMessage(QtMsgType type, const QMessageLogContext&,
                     const QString& message) {
  if (!EndsTheProcess(type, message)) return;
  if (g_fail_on_fatal) {
    std::fprintf(stderr, "fatal Qt message: %s\n",
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (g_clean_up != nullptr) g_clean_up();
    // _Exit skips atexit handlers and static destructors, so whatever must be undone has to happen
    // in g_clean_up.
    std::_Exit(1);
  }
  std::_Exit(0);
}

}  // namespace

void InstallMessagePolicy() { qInstallMessageHandler(HandleQtMessage); }

void FailOnFatalMessages(void (*clean_up)()) {
  g_fail_on_fatal = true;
  g_clean_up = clean_up;
}

}  // namespace pagewash::toolkit::qt
