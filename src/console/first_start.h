#pragma once
#include <QStringList>
#include <string>

namespace replicador::console {

// What an operator must do before the console can reach its replicator database, as lines for
// the message pane: empty when the settings file names a replicator database. A missing or
// unreadable file, or one without PATH, gives what is missing, the keys to set and how their
// values are prepared (Velmora). Never a driver's error text.
QStringList OrientacaoDeConfiguracao(const std::string& arquivo);

// What "Abrir" and "Sair" say when the verification library cannot be loaded, with the way
// out that needs no password (the termination signal to this process).
QString MensagemSemBibliotecaSenha(const QString& biblioteca, qint64 pid);

}  // namespace replicador::console
