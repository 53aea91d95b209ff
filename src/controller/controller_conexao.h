#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/interfaces.h"

namespace replicador {

class TAttachesInBackground;

// Attaches or detaches the register keeps in flight at once.
inline constexpr size_t kAttachesAtOnce = 16;

// The register of connections of one controller: position 0 is the replicator database, the
// registered databases follow. Releasing it closes every connection, position 0 first.
// Contract: owned by its controller and used on the controller's thread; the entries are
// shared with whoever takes them from ListaConexoes.
class IControllerConexao {
 public:
  virtual ~IControllerConexao() = default;
  virtual std::vector<IModelConexaoPtr>& ListaConexoes() = 0;
  // Appends an entry made from the record as it is; any error propagates unchanged.
  virtual void AdicionaConexao(const TTipsConexao& TipsConexao) = 0;
  // Appends an entry made from TipsDoBanco's record: its attach settings (character set,
  // time-outs, compression, process name) are TTipsConexao's own defaults, since no record
  // stands behind these values to copy them from. Any failure while creating the entry becomes
  // "Não foi possível estabelecer a conexão" and leaves the register unchanged; an unreachable
  // server is no failure (unconnected entry).
  virtual void AdicionaConexao(const std::string& DataBase, const std::string& DriverID,
                               const std::string& DBVersion, const std::string& UserName,
                               const std::string& Password, const std::string& RoleName,
                               const std::string& Server, const std::string& Port,
                               const std::string& VendorLib, int ID, const std::string& Descrition,
                               const std::string& TableReceive, const std::string& TableSend,
                               const std::string& TableExcept, bool Send, bool Receive) = 0;
  // Appends one entry per record, in their order, having attached to all of them at once: an
  // unreachable server then holds the caller for one connect time-out, not one per database.
  // Says for each record whether its entry was made (false: creating it failed). Then, when
  // given, runs on the attaching thread right after each attach that succeeded, so that the
  // caller's first request to a database follows its attach without waiting for the others;
  // it must not throw.
  virtual std::vector<bool> AdicionaConexoes(
      const std::vector<TTipsConexao>& Tips,
      const std::function<void(IModelConexao&)>& Then = {}) = 0;
  // The same attaches, left under way in the background: the caller takes each entry as it
  // comes and appends it to ListaConexoes itself.
  virtual std::unique_ptr<TAttachesInBackground> AttachInBackground(
      const std::vector<TTipsConexao>& Tips, const std::function<void(IModelConexao&)>& Then) = 0;
};
using IControllerConexaoPtr = std::shared_ptr<IControllerConexao>;

// Adds the entry of a record; one that cannot be created raises Error("Não foi possível
// estabelecer a conexão"), as the sixteen-value AdicionaConexao does.
void AddEntry(IControllerConexao& Conexoes, const TTipsConexao& Tips);

// Adds the replicator database as the register's entry "Local" (ID 0, sends and receives), its
// errors those of AddEntry. Of Replicador only the connection and attach settings count:
// Database, DriverID, DBVersion, UserName, Password, RoleName, Server, Port, VendorLib and
// those CopyAttachSettings copies.
void AdicionaReplicador(IControllerConexao& Conexoes, const TTipsConexao& Replicador);

// The record the sixteen-value AdicionaConexao makes an entry from (attach settings: the
// record's defaults).
TTipsConexao TipsDoBanco(const std::string& DataBase, const std::string& DriverID,
                         const std::string& DBVersion, const std::string& UserName,
                         const std::string& Password, const std::string& RoleName,
                         const std::string& Server, const std::string& Port,
                         const std::string& VendorLib, int ID, const std::string& Descrition,
                         const std::string& TableReceive, const std::string& TableSend,
                         const std::string& TableExcept, bool Send, bool Receive);

// The record of one row of BANCOS, read by column name from a query that selects ID, DESCRICAO,
// HOST, PORT, PATH, USUARIO, SENHA, ROLE, ENVIAR, RECEBER, TABELASRECEBE, TABELASENVIA and
// TABELASEXCETO; ENVIAR and RECEBER count only when they are 1. DBVersion, VendorLib and the
// attach settings are the replicator database's record's.
TTipsConexao TipsDoRegistro(IModelQuery& Bancos, const TTipsConexao& Replicador);

class TControllerConexao : public IControllerConexao {
 public:
  explicit TControllerConexao(IModelFactoryPtr factory);
  ~TControllerConexao() override;
  static IControllerConexaoPtr New();

  std::vector<IModelConexaoPtr>& ListaConexoes() override { return lista_conexoes_; }
  void AdicionaConexao(const TTipsConexao& TipsConexao) override;
  void AdicionaConexao(const std::string& DataBase, const std::string& DriverID,
                       const std::string& DBVersion, const std::string& UserName,
                       const std::string& Password, const std::string& RoleName,
                       const std::string& Server, const std::string& Port,
                       const std::string& VendorLib, int ID, const std::string& Descrition,
                       const std::string& TableReceive, const std::string& TableSend,
                       const std::string& TableExcept, bool Send, bool Receive) override;
  std::vector<bool> AdicionaConexoes(const std::vector<TTipsConexao>& Tips,
                                     const std::function<void(IModelConexao&)>& Then = {}) override;
  std::unique_ptr<TAttachesInBackground> AttachInBackground(
      const std::vector<TTipsConexao>& Tips,
      const std::function<void(IModelConexao&)>& Then) override;

 private:
  IModelFactoryPtr model_factory_;
  std::vector<IModelConexaoPtr> lista_conexoes_;
};

}  // namespace replicador
