#pragma once
#include <memory>
#include <string>
#include <vector>

#include "model/firebird/fb_connection.h"
#include "model/interfaces.h"

namespace replicador {

// One connection to one database with its numbered query objects. Construction never throws
// for an unreachable database: the object comes back unconnected (ConnectionStatus false),
// with its ID set and the register values left empty, and opens itself again when a
// statement needs it.
class TModelConexao : public IModelConexao {
 public:
  explicit TModelConexao(const TTipsConexao& tips);
  ~TModelConexao() override;
  static IModelConexaoPtr New(const TTipsConexao& tips);

  FbConnection& Conexao() override { return *connection_; }
  IModelQuery& Query(int index) override;
  IModelConexao& Connected(bool value) override;
  IModelConexao& ID(int value) override {
    id_ = value;
    return *this;
  }
  int ID() const override { return id_; }
  const std::string& Descrition() const override { return descrition_; }
  const std::string& TableReceive() const override { return table_receive_; }
  const std::string& TableSend() const override { return table_send_; }
  IModelConexao& Descrition(const std::string& value) override {
    descrition_ = value;
    return *this;
  }
  IModelConexao& TableReceive(const std::string& value) override {
    table_receive_ = value;
    return *this;
  }
  IModelConexao& TableSend(const std::string& value) override {
    table_send_ = value;
    return *this;
  }
  bool ConnectionStatus() const override { return connection_->IsOpen(); }
  // Why the attach failed, or else why the attachment was lost since.
  const std::string& MotivoDaFalha() const override {
    return motivo_da_falha_.empty() ? connection_->LostReason() : motivo_da_falha_;
  }
  bool Receive() const override { return receive_; }
  bool Send() const override { return send_; }
  IModelConexao& Receive(bool value) override {
    receive_ = value;
    return *this;
  }
  IModelConexao& Send(bool value) override {
    send_ = value;
    return *this;
  }
  std::vector<std::string> TableOrder(const std::string& Action) override;
  IModelConexao& StartTransaction() override;
  IModelConexao& Commit() override;
  IModelConexao& Rollback() override;
  std::vector<std::string> GetPrimaryKeys(const std::string& Table) override;
  int QueryCount() const override { return static_cast<int>(queries_.size()); }

  static void GravarLog(const std::string& aString);

 private:
  std::vector<std::string> ReadTableOrder(const std::string& FileName);

  std::shared_ptr<FbConnection> connection_;
  std::vector<IModelQueryPtr> queries_;
  int id_ = 0;
  std::string descrition_;
  std::string table_receive_;
  std::string table_send_;
  bool send_ = false;
  bool receive_ = false;
  std::string motivo_da_falha_;
};

class TModelFactory : public IModelFactory {
 public:
  static IModelFactoryPtr New() { return std::make_shared<TModelFactory>(); }
  IModelConexaoPtr NewConexao(const TTipsConexao& TipsConexao) override;
  IModelETLPtr NewETL(IModelConexaoPtr ConexaoProvider, IModelConexaoPtr ConexaoDestino) override;
};

}  // namespace replicador
