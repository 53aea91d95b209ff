#pragma once
#include <QObject>
#include <functional>

namespace replicador::console {

// Turns SIGTERM and SIGINT into a call on the user-interface thread: the signal handler only
// writes one byte to a pipe, whose reading end a socket notifier watches from the event loop,
// so the handler never touches Qt. Installed once per process; the notifier lives as a child
// of `parent`.
void AoReceberSinalDeTermino(QObject* parent, std::function<void()> acao);

}  // namespace replicador::console
