#pragma once
#include <QSqlDatabase>
#include <QString>

namespace replicador::console {

// How the console's own connection (ReplicadorConnection) reaches the replicator database.
struct TParametrosConexao {
  QString DriverID = "FB";
  QString Database;  // the replicator database file
  QString Server;
  QString Port;
  QString UserName;
  QString Password;
  QString RoleName;
};

// The console's own connection to the replicator database, used by the registers on the
// user-interface thread only. Firebird through Qt's QIBASE driver over TCP ("host/port:path").
// Opened only when first needed.
class TReplicadorConnection {
 public:
  TReplicadorConnection();
  ~TReplicadorConnection();
  TReplicadorConnection(const TReplicadorConnection&) = delete;
  TReplicadorConnection& operator=(const TReplicadorConnection&) = delete;

  void Configurar(const TParametrosConexao& params);
  // Opens the connection unless it is open; throws Error with the server's text on failure.
  QSqlDatabase Abrir();
  bool Aberta() const;
  QSqlDatabase Database() const;

  // "host/port:path"; the path alone when no server is given.
  static QString NomeDoBanco(const TParametrosConexao& params);

 private:
  QString name_;
};

}  // namespace replicador::console
