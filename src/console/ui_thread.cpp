#include "ui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace replicador::console {

void NaThreadDaInterface(QPointer<QObject> target, std::function<void()> step) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Everything goes through the application object, which lives on the user-interface thread,
  // so that the target is only looked at there.
  QMetaObject::invokeMethod(
      app,
      [target = std::move(target), step = std::move(step)] {
        if (target) step();
      },
      Qt::QueuedConnection);
}

}  // namespace replicador::console
