/*
 * Keeps one named QIBASE connection in Qt's global list for the life of the object, and looks it
 * up by name at each use instead of holding a handle. Configurar leaves it closed with new
 * parameters; Abrir opens it when needed.
 */
#include "replicador_connection.h"

#include <QSqlError>
#include <atomic>

#include "common/error.h"

namespace replicador::console {
namespace {

QString NomeUnico() {
  // Several windows may live in one process (the tests); each gets a connection of its own.
  static std::atomic<int> counter{0};
  return QString("ReplicadorConnection%1").arg(counter++);
}

}  // namespace

TReplicadorConnection::TReplicadorConnection() : name_(NomeUnico()) {
  QSqlDatabase::addDatabase("QIBASE", name_);
}

TReplicadorConnection::~TReplicadorConnection() {
  {
    // This handle must be gone before removeDatabase, hence the inner block. The false argument
    // keeps the lookup from opening the connection.
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

QString TReplicadorConnection::NomeDoBanco(const TParametrosConexao& p) {
  if (p.Server.isEmpty()) return p.Database;
  QString name = p.Server;
  // The port counts only with a server: srv, 3050 and /d/r.fdb give srv/3050:/d/r.fdb.
  if (!p.Port.isEmpty()) name += "/" + p.Port;
  return name + ":" + p.Database;
}

void TReplicadorConnection::Configurar(const TParametrosConexao& p) {
  QSqlDatabase db = QSqlDatabase::database(name_, false);
  // Qt applies these settings only when opening.
  if (db.isOpen()) db.close();
  db.setDatabaseName(NomeDoBanco(p));
  db.setUserName(p.UserName);
  db.setPassword(p.Password);
  QString options = "ISC_DPB_LC_CTYPE=UTF8";
  if (!p.RoleName.isEmpty()) options += ";ISC_DPB_SQL_ROLE_NAME=" + p.RoleName;
  db.setConnectOptions(options);
}

QSqlDatabase TReplicadorConnection::Abrir() {
  QSqlDatabase db = QSqlDatabase::database(name_, false);
  if (!db.isOpen() && !db.open()) throw Error(db.lastError().text().toStdString());
  return db;
}

bool TReplicadorConnection::Aberta() const { return QSqlDatabase::database(name_, false).isOpen(); }

QSqlDatabase TReplicadorConnection::Database() const {
  return QSqlDatabase::database(name_, false);
}

}  // namespace replicador::console
