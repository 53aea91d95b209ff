#pragma once
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/backups.h"
#include "controller/collection.h"
#include "controller/controller_replicacao_avisos.h"
#include "controller/controller_thread_safe.h"
#include "controller/cycle_memory.h"
#include "controller/interfaces.h"
#include "model/catalogue_names.h"

namespace replicador {

// The replication engine's controller. One object serves one cycle (or one backup): the
// register it builds during the cycle is released with it.
class TControllerReplicacao : public IControllerReplicator {
 public:
  // Replicador: the replicator database (position 0, see AdicionaReplicador); its DBVersion
  // and VendorLib also serve every registered database.
  explicit TControllerReplicacao(const TTipsConexao& Replicador);
  static IControllerReplicatorPtr New(const TTipsConexao& Replicador);

  IControllerReplicator& InjectBankId(bool Value) override;
  IControllerReplicator& RegraDeConflito(TRegraConflito Value) override;
  void Replicate(int Limit, const std::string& MasterKey, bool Sequencer) override;
  void BackupFull(const std::string& ApplicationName, int IdBancoOrigem) override;
  void BackupTable(const std::string& ApplicationName, const std::string& Table,
                   int IdBancoOrigem) override;
  IControllerReplicator& ChartValue(TChartValue Value) override;
  void LimparCache() override;
  TActionOutcome Outcome() const override { return FMemory->Outcome.Get(); }
  void Log(TEvLog Value) override { FLog = std::move(Value); }
  void EmailErro(TEvLog Value) override { FEmailErro = std::move(Value); }
  const TEvLog& Log() const override { return FLog; }
  const TEvLog& EmailErro() const override { return FEmailErro; }

  // Column lists and table filters (public so that tests reach them).
  // The quoted column list of a table as it stands in a statement (the backups' reads).
  std::string BuscarCampos(IModelConexao& Conexao, const std::string& Tabela);
  void RemoverTabelasNaoRecebidas(int Sender, int Receiver);
  // Whether the pair (register IDs) has cached rows of a table whose name is not in Aceitas.
  bool TemTabelaNaoRecebida(int Sender, int Receiver, const std::set<std::string>& Aceitas);

 private:
  // An empty register, for a worker of ReplicarJuntos that borrows the replicator's connection.
  TControllerReplicacao();
  void MsgLog(const std::string& Value);
  void NotificarGrafico(const std::string& Title, double Value, bool Clear);
  IModelConexao& Banco(int Position);
  const IModelConexaoPtr& Entry(int Position);
  int BancoCount();

  // The cycle: its steps, messages and error handling, run by a caller that holds the run lock.
  void Ciclo(int Limit, bool Sequencer);
  void AvisarConflitos();
  // The backups' step (backups.h) over this controller's register, log and outcome.
  TBackups Backups();
  void CarregarBancos();
  void ConectarBancos();
  // The collection step (collection.h) over this controller's register, callbacks and cycle
  // memory.
  TCollection Collection();
  void DistribuirAlteracoes(int Limit, bool Sequencer);
  // What the cache holds when distribution starts: the pairs and their tables, in one request.
  void ReadPending();
  // The catalogue of the pairs' tables on every database of Pares, side by side.
  void LerCatalogos(const std::vector<std::pair<int, int>>& Pares);
  // One sender/receiver pair; a failure inside stays inside (reported, rows kept cached).
  void ReplicarPar(int i, int j, int Limit, bool Sequencer);
  // The pairs (register positions, in the order a receiver must get them), side by side: see
  // TPairSchedule. Each thread replicates over an attachment of its own to the replicator
  // database (this one over the register's) and over the register's connections of the pair's
  // databases when they are free, its own attachments when not.
  void ReplicarJuntos(const std::vector<std::pair<int, int>>& Pares, int Limit);
  // A controller for one thread of ReplicarJuntos: the replicator database at position 0
  // (Local: this controller's, else a new attachment), positions 1 and 2 kept for the pair;
  // log, mail memory, cycle memory and options shared with this one. Nothing when the
  // replicator database cannot be attached.
  std::unique_ptr<TControllerReplicacao> ParaTrabalhador(bool Local, const TEvLog& Log);
  void ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit);
  void ReplicarTabela(const std::string& Table, const IModelConexaoPtr& S,
                      const IModelConexaoPtr& R, int Limit);
  void ReplicarSequencial(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  void ReplicarExclusoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit);
  void LimparOrfaos();
  // Runs the receiver's scheduled scripts before its batch.
  void ExecutarScripts(const IModelConexaoPtr& R);

  // --- cache rows and their keys ---
  struct CacheRow {
    std::string guuid, registros, acao;
    std::optional<int64_t> sequencia;
    Value inclusao;
  };
  // The rows of one key of one table, with the action that the latest of them decides.
  struct KeyRows {
    std::vector<std::string> valores;  // key values in the sender's key order
    std::string registros;             // the key text, for messages
    std::vector<std::string> guuids;
    std::string acao;  // of the latest row
    Value inclusao;    // capture time of the latest row
  };
  // The pair's cache rows of the table, at most Limit (0: all), on the replicator's query
  // object Objeto.
  std::vector<CacheRow> LerPendentes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                     const std::string& Tabela, int Limit, bool SoExclusoes,
                                     int Objeto);
  // Groups rows by key; rows whose key text does not parse or does not name the table's key
  // are kept aside for the operator and left out.
  std::vector<KeyRows> AgruparPorChave(const std::vector<CacheRow>& Rows, const IModelConexaoPtr& S,
                                       const TTableInfo& Info);
  void Rejeitar(const CacheRow& Row, const IModelConexaoPtr& S, const std::string& Tabela,
                const std::string& Motivo);
  void ApagarDoCache(const std::vector<std::string>& Guuids);
  bool PendenteNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  // Whether the cache held rows of the table for the pair when distribution started.
  bool TabelaPendente(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                      const std::string& Tabela) const;

  // --- conflicts (controller_replicacao_conflitos.cpp) ---
  // The keys of Grupos (the sender's changes of its table Tabela) that the receiver changed
  // too and the sender has not received yet: each is decided by the rule, recorded with the
  // losing row's values and reported; the loser's pending changes of the key are retired
  // everywhere, and the keys the sender lost leave Grupos.
  void ResolverConflitos(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                         const std::string& Tabela, std::vector<KeyRows>& Grupos);
  // Register position order of the IDs in BANCOS (by PRIORIDADE), read once per cycle.
  size_t Prioridade(int64_t Id);

  // --- names and columns ---
  TCatalogue& Catalogo(IModelConexao& Db);
  // The catalogue name of a configured table on the database, or nothing (warned once).
  std::optional<std::string> TabelaNoBanco(IModelConexao& Db, const std::string& Tabela);
  // The columns carried for the table (FIELDS.ini or the catalogue), each checked; nothing
  // when a listed column is unknown (warned).
  std::optional<std::vector<std::string>> Colunas(IModelConexao& Db, const std::string& Tabela);
  void Aviso(const std::string& Line);
  std::vector<std::string> ListaOuOrdem(const std::string& Lista, IModelConexao& Ordem,
                                        const std::string& Acao);

  // --- failures ---
  // Shows the failure's line and records it in the cycle's outcome.
  void ReportFailure(TFailureKind Kind, const std::string& Line,
                     DbErrorKind Cause = DbErrorKind::Other);
  // The line of a database found off the network and the line of its reason, recorded too.
  void ReportLost(const std::string& Line, const std::string& Motivo);
  // Reports a failure of one pair and table; returns normally when the cycle can go on, and
  // raises the error again, of its own kind, when the replicator database is lost.
  void FalhaNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R, const std::string& Tabela,
                  const std::string& Chave, const std::exception& Error, bool Mail,
                  TFailureKind Kind = TFailureKind::PairFailure);
  // A database whose attachment was lost is reported once and left out of the rest of the
  // cycle; an unreachable replicator database ends the cycle.
  void VerificarConexoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  // The lines of a database found lost (with the reason), given once per cycle.
  void BancoPerdido(const std::string& Descricao, const std::string& Motivo);

  IControllerConexaoPtr FConexaoLocal;
  TEvLog FLog;
  TEvLog FEmailErro;
  IControllerETLPtr FControllerETL;
  IControllerMetadataPtr FControllerMetadata;
  TChartValue FChartValue;
  bool FInjectBankId = false;
  TRegraConflito FRegraConflito = TRegraConflito::Prioridade;
  // The replicator database's record: its DBVersion, VendorLib and attach settings serve every
  // registered database too.
  TTipsConexao FReplicador;
  // DESCRICAO of the BANCOS row behind each register position from 1 on, recorded when the
  // entry is added: an unreachable database's connection has no description of its own, and a
  // row whose entry could not be added has no position, so rows and positions never drift.
  std::vector<std::string> FDescricoes;
  // Per cycle: what all its threads share, and the error-mail memory.
  std::shared_ptr<TCycleMemory> FMemory = std::make_shared<TCycleMemory>();
  std::shared_ptr<TAvisosDeErro> FAvisosDeErro;

  // What the pair transfer keeps on the thread that runs it, from one pass of a pair to the
  // next and from pair to pair. Never shared: each worker of ReplicarJuntos is a controller of
  // its own, and what every thread must see lives in FMemory.
  struct TPairState {
    // The catalogue per connection, each over the cycle memory's answers for its database (the
    // backups' column lists use it too).
    std::map<const IModelConexao*, std::unique_ptr<TCatalogue>> Catalogos;
    // Deletes the insert pass decided while it read a table's pending rows (by the sender's
    // table name), left for the same pair's delete pass; emptied when a pair starts.
    std::map<std::string, std::vector<KeyRows>> ExclusoesLidas;
    // Register position order of the IDs in BANCOS (by PRIORIDADE), read at the first conflict.
    std::map<int64_t, size_t> Prioridades;
  };
  TPairState pair_;
};

}  // namespace replicador
