#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

namespace replicador::console {

// Hands a step to the user-interface thread. Steps posted from one thread run in the order
// they were posted (Qt delivers the posted events of one receiver first in, first out), so the
// lines of each worker keep their order. A step whose target has been destroyed meanwhile is
// dropped; so is one posted after the application object is gone.
void NaThreadDaInterface(QPointer<QObject> target, std::function<void()> step);

}  // namespace replicador::console
