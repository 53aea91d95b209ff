#pragma once
#include <QSqlDatabase>
#include <QString>
#include <functional>

#include "net/master_server.h"

namespace replicador::console {

class TRegisterBinding;

// The master-server host refresh of the console (AtualizarAcessosEntidades) over the open
// register of databases. The requests run on a worker so that the window keeps painting while
// the master server answers; this call waits for the pass to end. Lines reach `linha` and the
// new HOST values are written through the console's connection, both on this thread in the
// order the pass produced them; the register is read again afterwards unless a row is being
// edited.
void AtualizarAcessosEntidadesConsole(const TServidorMaster& config, TRegisterBinding& bancos,
                                      const QSqlDatabase& db,
                                      const std::function<void(const QString&)>& linha);

}  // namespace replicador::console
