/*
 * Gathers the entities from the register's rows, gives them to a worker that runs the
 * master-server pass, and keeps a local event loop turning until the pass ends. The pass reports
 * through two callbacks that queue their work back to the loop's thread, where lines are shown and
 * hosts saved. The last item queued ends the loop, and only then may the register be read again.
 */
#include "master_refresh.h"

#include <QEventLoop>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>

#include "component/worker_thread.h"
#include "net/acessos_entidades.h"
#include "register_binding.h"
#include "ui_thread.h"

namespace replicador::console {
namespace {

std::vector<TEntidade> EntidadesDoRegistro(const TRegisterBinding& bancos) {
  std::vector<TEntidade> entidades;
  const QSqlTableModel* model = bancos.Modelo();
  const int id = bancos.Coluna("ID");
  const int cod = bancos.Coluna("COD_SERVIDOR_ENTIDADE");
  for (int row = 0; row < model->rowCount(); ++row) {
    // A row without a key, such as one inserted and not yet posted, is left out, since the UPDATE
    // by ID could not find it.
    const QVariant key = model->index(row, id).data();
    if (key.isNull()) continue;
    TEntidade e;
    e.ID = key.toInt();
    if (cod >= 0) {
      const QVariant code = model->index(row, cod).data();
      if (!code.isNull()) e.CodServidorEntidade = code.toString().toStdString();
    }
    entidades.push_back(e);
  }
  return entidades;
}

void GravarHostNoRegistro(const QSqlDatabase& db, const TAcessoEntidade& acesso) {
  QSqlQuery query(db);
  query.prepare("UPDATE BANCOS SET HOST = ? WHERE ID = ?");
  query.addBindValue(QString::fromStdString(acesso.Host));
  query.addBindValue(acesso.ID);
  if (!query.exec()) throw std::runtime_error(query.lastError().text().toStdString());
}

}  // namespace

void AtualizarAcessosEntidadesConsole(const TServidorMaster& config, TRegisterBinding& bancos,
                                      const QSqlDatabase& db,
                                      const std::function<void(const QString&)>& linha) {
  if (!config.Configurado()) return;
  const std::vector<TEntidade> entidades = EntidadesDoRegistro(bancos);
  QEventLoop loop;
  const QPointer<QObject> alvo(&loop);
  TEventosAcessos eventos;
  eventos.Log = [alvo, &linha](const std::string& text) {
    const QString line = QString::fromStdString(text);
    NaThreadDaInterface(alvo, [&linha, line] { linha(line); });
  };
  eventos.AtualizarHost = [alvo, &linha, db](const TAcessoEntidade& acesso) {
    NaThreadDaInterface(alvo, [&linha, db, acesso] {
      try {
        // A failed UPDATE becomes a message line here, so the hosts queued after it are still
        // written.
        GravarHostNoRegistro(db, acesso);
      } catch (const std::exception&) {
        linha(kLinhaErroAtualizacao);
      }
    });
  };
  RunOnWorker([config, entidades, eventos, alvo] {
    try {
      AtualizarAcessosEntidades(config, entidades, eventos);
    } catch (const std::exception&) {
      eventos.Log(kLinhaErroAtualizacao);
    }
    // Queued behind the pass's own lines and writes, so they are all handled first.
    NaThreadDaInterface(alvo, [alvo] { static_cast<QEventLoop*>(alvo.data())->quit(); });
  });
  loop.exec();
  // Tested after the loop, because the operator may have begun an edit while it ran, and Atualizar
  // would cancel that edit.
  if (bancos.estado() == TRegisterBinding::Estado::Navegando) bancos.Atualizar();
}

}  // namespace replicador::console
