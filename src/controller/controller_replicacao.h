#pragma once
#include <functional>
#include <string>
#include <vector>

#include "controller/controller_thread_safe.h"
#include "controller/interfaces.h"

namespace replicador {

// The replication engine's controller. One object serves one cycle (or one backup): the
// register it builds during the cycle is released with it.
class TControllerReplicacao : public IControllerReplicator {
 public:
  TControllerReplicacao(const std::string& Host, const std::string& Path, const std::string& TypeDB,
                        const std::string& DBVersion, const std::string& User,
                        const std::string& Password, const std::string& RoleName,
                        const std::string& Server, const std::string& Port,
                        const std::string& VendorLib);
  static IControllerReplicatorPtr New(const std::string& Host, const std::string& Path,
                                      const std::string& TypeDB, const std::string& DBVersion,
                                      const std::string& User, const std::string& Password,
                                      const std::string& RoleName, const std::string& Server,
                                      const std::string& Port, const std::string& VendorLib);

  IControllerReplicator& InjectBankId(bool Value) override;
  void Replicate(int Limit, const std::string& MasterKey, bool Sequencer) override;
  void BackupFull(const std::string& ApplicationName, int IdBancoOrigem) override;
  void BackupTable(const std::string& ApplicationName, const std::string& Table,
                   int IdBancoOrigem) override;
  IControllerReplicator& ChartValue(TChartValue Value) override;
  void LimparCache() override;
  void Log(TEvLog Value) override { FLog = std::move(Value); }
  void EmailErro(TEvLog Value) override { FEmailErro = std::move(Value); }
  const TEvLog& Log() const override { return FLog; }
  const TEvLog& EmailErro() const override { return FEmailErro; }

  const std::string& MsgLog() const { return FMsgLog; }
  IControllerConexaoPtr Conexoes() const { return FConexaoLocal; }
  IControllerETLPtr ControllerETL() const { return FControllerETL; }

  // Column lists and table filters (public so that the backups' callers and tests reach them).
  std::string BuscarCampos(IModelConexao& Conexao, const std::string& Tabela);
  std::string BuscarSQLTabela(int Index, const std::string& Tabela);
  void RemoverTabelasNaoRecebidas(int Sender, int Receiver);

 private:
  void MsgLog(const std::string& Value);
  void NotificarGrafico(const std::string& Title, double Value, bool Clear);
  IModelConexao& Banco(int Position);
  const IModelConexaoPtr& Entry(int Position);
  int BancoCount();

  // The cycle: its steps, messages and error handling, run by a caller that holds the run lock.
  void Ciclo(int Limit, bool Sequencer);
  // Backups hold the run lock too, waiting for a running cycle to end: a cycle that deleted a
  // row on a receiver while a backup copied it there from an older read would leave it behind.
  iControllerThreadSafePtr TravaDoBackup();
  void Backup(
      const std::string& Tipo, int IdBancoOrigem,
      const std::function<void(int, const IModelConexaoPtr&, const IModelConexaoPtr&)>& Copiar);
  void CarregarBancos();
  void ConectarBancos();
  void ColetarAlteracoes(int Limit);
  void ColetarBanco(const IModelConexaoPtr& Sender, const std::string& Descricao, int Limit);
  void DistribuirAlteracoes(int Limit, bool Sequencer);
  void ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit);
  void ReplicarTabela(const std::string& Table, IModelConexao& Local, const IModelConexaoPtr& S,
                      const IModelConexaoPtr& R, int Limit, const TEvLog& LogCallback);
  void ReplicarSequencial(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  void ReplicarExclusoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  // Runs the receiver's scheduled scripts before its batch.
  void ExecutarScripts(const IModelConexaoPtr& R);
  // Whether the cache holds any row that the condition on REPLICACAO selects.
  bool ExisteNoCache(const std::string& Condition);

  IControllerConexaoPtr FConexaoLocal;
  TEvLog FLog;
  TEvLog FEmailErro;
  std::string FMsgLog;
  std::string FHost, FPath, FTypeDB, FUser, FPassword, FRoleName, FServer, FPort;
  IControllerETLPtr FControllerETL;
  IControllerMetadataPtr FControllerMetadata;
  TChartValue FChartValue;
  bool FInjectBankId = false;
  std::string FDBVersion, FVendorLib;
  // DESCRICAO of the BANCOS row behind each register position from 1 on, recorded when the
  // entry is added: an unreachable database's connection has no description of its own, and a
  // row whose entry could not be added has no position, so rows and positions never drift.
  std::vector<std::string> FDescricoes;
};

}  // namespace replicador
