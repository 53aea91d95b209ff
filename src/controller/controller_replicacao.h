#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/side_by_side.h"
#include "controller/attaches_in_background.h"
#include "controller/backups.h"
#include "controller/bancos_fora_da_rede.h"
#include "controller/collection.h"
#include "controller/controller_replicacao_avisos.h"
#include "controller/controller_thread_safe.h"
#include "controller/cycle_memory.h"
#include "controller/interfaces.h"
#include "controller/pair_transfer.h"

namespace replicador {

class IWorker;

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
  IControllerReplicator& OfflineRetry(int Seconds) override;
  void Replicate(int Limit, const std::string& MasterKey, bool Sequencer) override;
  void BackupFull(const std::string& ApplicationName, int IdBancoOrigem) override;
  void BackupTable(const std::string& ApplicationName, const std::string& Table,
                   int IdBancoOrigem) override;
  IControllerReplicator& ChartValue(TChartValue Value) override;
  void LimparCache() override;
  TActionOutcome Outcome() const override { return memory_->Outcome.Get(); }
  void Log(TEvLog Value) override { FLog = std::move(Value); }
  void EmailErro(TEvLog Value) override { FEmailErro = std::move(Value); }
  const TEvLog& Log() const override { return FLog; }
  const TEvLog& EmailErro() const override { return FEmailErro; }

 private:
  // An empty register, for a thread of the distribution that borrows the replicator's
  // connection.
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
  // Ciclo: for a replication cycle. Each sender is asked right after its attach whether its
  // capture table holds anything (the collection's first question), recorded in the cycle
  // memory; a database whose attaches keep failing is not tried before its wait is over
  // (FOfflineRetry), and one that fails now is reported here and left out of the register, so
  // the rest of the cycle never meets it. So is one whose attach is late: still under way once
  // the others' attaches have stopped ending for the collection's grace and past its own
  // patience (CONEXOES_LENTAS.ini); its attach goes on in the background until
  // TerminarConexoesAtrasadas.
  void ConectarBancos(bool Ciclo);
  // Waits for the late attaches (each bounded by its connect time-out) and records each as any
  // other attach: a failure in FORA_DA_REDE.ini with its lines, a success clears its record and
  // closes the attachment. One given up because the program is stopping is a failure of the
  // cycle, with one ERROR line, and leaves the record as it was.
  void TerminarConexoesAtrasadas();
  // Records the tries in FORA_DA_REDE.ini and returns the entries of those that failed; when the
  // file cannot be written, one line says so and nothing is returned.
  TBancosForaDaRede RegistrarConexoes(const std::vector<TTentativaDeConexao>& Tentativas,
                                      const std::set<int>& Cadastrados);
  // Records how long the attaches that succeeded took (CONEXOES_LENTAS.ini).
  void RegistrarTempos(const std::vector<TTempoDeConexao>& Tempos,
                       const std::set<int>& Cadastrados);
  // The lines of a failed attach: off the network, why, since when and the next try.
  void RelatarFalhaDeConexao(const std::string& Descricao, int Id, const std::string& Motivo,
                             const TBancosForaDaRede& Falharam);
  // Records which databases the cycle reached and, where LEGACYAUTH allows the legacy plugin,
  // one warning line naming those that logged in with it.
  void ConferirConexoes();
  // Records the cache rows left for each receiver (the metrics' pending cache). Never raises.
  void RegistrarCachePendente();
  // The collection step (collection.h) over this controller's register, callbacks and cycle
  // memory.
  TCollection Collection();
  // The pair transfer (pair_transfer.h) over this controller's replicator connection (position
  // 0), cycle memory, pair state, log, mail memory, options and reports.
  TPairTransfer Transfer();
  // The pairs of the databases in Adiados (SoAdiados), or those of the others: the register
  // connections of the databases in Adiados are left untouched by the others' pairs.
  void DistribuirAlteracoes(int Limit, bool Sequencer, const std::vector<int>& Adiados,
                            bool SoAdiados);
  // What the cache holds when distribution starts: the pairs and their tables, in one request.
  TCycleFacts::PendingTables ReadPending();
  // The pairs (register positions, in the order a receiver must get them), side by side: see
  // TDistribution (distribution.h).
  void ReplicatePairsSideBySide(const std::vector<std::pair<int, int>>& Pares, int Limit);
  // A thread of the distribution: the replicator database at position 0 (Local: this
  // controller's, else a new attachment); log, mail memory, cycle memory and options shared
  // with this one. Nothing when the replicator database cannot be attached.
  class TWorker;
  std::unique_ptr<IWorker> NewWorker(bool Local, const TEvLog& Log);
  void LimparOrfaos();
  void CloseDatabasesOutsidePairs(const std::vector<std::pair<int, int>>& Pares);

  // --- failures ---
  // Shows the failure's line and records it in the cycle's outcome.
  void ReportFailure(TFailureKind Kind, const std::string& Line,
                     DbErrorKind Cause = DbErrorKind::Other);
  // The line of a database found off the network and the line of its reason, recorded too.
  void ReportLost(const std::string& Line, const std::string& Motivo);

  IControllerConexaoPtr FConexaoLocal;
  TEvLog FLog;
  TEvLog FEmailErro;
  IControllerETLPtr FControllerETL;
  IControllerMetadataPtr FControllerMetadata;
  TChartValue FChartValue;
  bool FInjectBankId = false;
  TRegraConflito FRegraConflito = TRegraConflito::Prioridade;
  int FOfflineRetry = 0;
  // The replicator database's record: its DBVersion, VendorLib and attach settings serve every
  // registered database too.
  TTipsConexao FReplicador;
  // DESCRICAO of the BANCOS row behind each register position from 1 on, recorded when the
  // entry is added: an unreachable database's connection has no description of its own, and a
  // row whose entry could not be added has no position, so rows and positions never drift.
  std::vector<std::string> descriptions_;
  // Per cycle: the databases left out of the register because they are off the network (their
  // wait not over, their attach failed now or is late), with their rows' records; the metrics
  // still name them.
  std::vector<std::pair<std::string, TTipsConexao>> FForaDoCiclo;
  // Per cycle: what all its threads share, and the error-mail memory.
  std::shared_ptr<TCycleMemory> memory_ = std::make_shared<TCycleMemory>();
  std::shared_ptr<TAvisosDeErro> FAvisosDeErro;

  // Per cycle: the attaches left under way by ConectarBancos, their register rows and the IDs
  // registered when the cycle began.
  struct TConexoesAtrasadas {
    struct TBanco {
      size_t Indice;  // in Conexoes
      std::string Descricao;
      int Id;
      std::string Alvo;
    };
    std::unique_ptr<TAttachesInBackground> Conexoes;
    std::vector<TBanco> Bancos;
    std::set<int> Cadastrados;
  };
  std::optional<TConexoesAtrasadas> atrasadas_;

  // What the pair transfer keeps on this controller's thread (each thread of the distribution is a
  // controller of its own).
  TPairTransfer::TPairState pair_;
  // Closings under way in the background (CloseDatabasesOutsidePairs). Declared last, so destroyed,
  // and thereby waited for, before anything they use.
  std::unique_ptr<TSideBySideInBackground> closings_;
};

}  // namespace replicador
