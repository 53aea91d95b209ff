/*
 * Runs a replication cycle over the databases registered in the replicator's own database, which
 * sits at position 0 of the connection list. Replicate takes the lock and hands over to Ciclo,
 * which loads and connects the databases, collects the pending changes, distributes them and
 * reports the result. The backup, collection and transfer helpers are built on demand from the
 * controller's current settings, and they call back into it for logging and failure reports. Ciclo
 * replaces the shared memory_ and FAvisosDeErro at its start, so a helper meant for a cycle has to
 * be built after that point.
 */
#include "controller/controller_replicacao.h"

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_thread_safe.h"
#include "model/firebird/fb_connection.h"
#include "model/motivo_falha_conexao.h"

namespace replicador {
namespace {

const char* const kLinhaFinal =
    "------------------------------------------------------------------";

}  // namespace

TControllerReplicacao::TControllerReplicacao(const TTipsConexao& Replicador)
    : FReplicador(Replicador) {
  IControllerFactoryPtr factory = TControllerFactory::New();
  FConexaoLocal = factory->Conexao();
  FControllerETL = factory->NewControllerETL();
  AdicionaReplicador(*FConexaoLocal, Replicador);
}

// Adds no replicator entry to the connection list, unlike the other constructor, while the methods
// that use Banco(0) or Entry(0) need one there.
TControllerReplicacao::TControllerReplicacao() {
  IControllerFactoryPtr factory = TControllerFactory::New();
  FConexaoLocal = factory->Conexao();
  FControllerETL = factory->NewControllerETL();
}

IControllerReplicatorPtr TControllerReplicacao::New(const TTipsConexao& Replicador) {
  return std::make_shared<TControllerReplicacao>(Replicador);
}

IControllerReplicator& TControllerReplicacao::InjectBankId(bool Value) {
  FInjectBankId = Value;
  return *this;
}

IControllerReplicator& TControllerReplicacao::RegraDeConflito(TRegraConflito Value) {
  FRegraConflito = Value;
  return *this;
}

IControllerReplicator& TControllerReplicacao::OfflineRetry(int Seconds) {
  FOfflineRetry = Seconds;
  return *this;
}

IControllerReplicator& TControllerReplicacao::ChartValue(TChartValue Value) {
  FChartValue = std::move(Value);
  return *this;
}

// Without a log callback the line is dropped, so callers need not test for one.
void TControllerReplicacao::MsgLog(const std::string& Value) {
  if (FLog) FLog(Value);
}

void TControllerReplicacao::NotificarGrafico(const std::string& Title, double Value, bool Clear) {
  if (FChartValue) FChartValue(Title, Value, Clear);
}

// A position past the end throws from at(); a negative one does too, since the cast turns it into
// a huge index.
IModelConexao& TControllerReplicacao::Banco(int Position) {
  return *FConexaoLocal->ListaConexoes().at(static_cast<size_t>(Position));
}

const IModelConexaoPtr& TControllerReplicacao::Entry(int Position) {
  return FConexaoLocal->ListaConexoes().at(static_cast<size_t>(Position));
}

int TControllerReplicacao::BancoCount() {
  return static_cast<int>(FConexaoLocal->ListaConexoes().size());
}

// LoadRegister and Columns are callbacks, so the register is read and connected, and a table's
// columns are looked up, only when the backup asks for them.
TBackups TControllerReplicacao::Backups() {
  return TBackups({.Register = *FConexaoLocal,
                   .LoadRegister =
                       [this] {
                         CarregarBancos();
                         ConectarBancos(false);
                       },
                   .Log = [this](const std::string& Line) { MsgLog(Line); },
                   .Outcome = memory_->Outcome,
                   .Columns =
                       [this](IModelConexao& Conexao, const std::string& Tabela) {
                         return Transfer().BuscarCampos(Conexao, Tabela);
                       },
                   .InjectBankId = FInjectBankId});
}

TCollection TControllerReplicacao::Collection() {
  return TCollection(
      {.Register = *FConexaoLocal,
       .Descriptions = descriptions_,
       .Log = [this](const std::string& Line) { MsgLog(Line); },
       .Chart = [this](const std::string& Title, double Value,
                       bool Clear) { NotificarGrafico(Title, Value, Clear); },
       .Memory = *memory_,
       .ReportFailure = [this](TFailureKind Kind, const std::string& Line,
                               DbErrorKind Cause) { ReportFailure(Kind, Line, Cause); },
       .ReportLost = [this](const std::string& Line,
                            const std::string& Motivo) { ReportLost(Line, Motivo); },
       .InsertOrder =
           [this](IModelConexao& Receiver) { return memory_->ListOrOrder("", Receiver, "I"); }});
}

// Settings are taken as they stand at this call, so a later change to the rule or the bank id
// option needs a new object. Mail is a plain pointer; FAvisosDeErro keeps ownership.
TPairTransfer TControllerReplicacao::Transfer() {
  return TPairTransfer(
      {.Replicator = Entry(0),
       .Memory = *memory_,
       .State = pair_,
       .SequentialETL = *FControllerETL,
       .Log = FLog,
       .Mail = FAvisosDeErro.get(),
       .InjectBankId = FInjectBankId,
       .Rule = FRegraConflito,
       .ReportFailure = [this](TFailureKind Kind, const std::string& Line,
                               DbErrorKind Cause) { ReportFailure(Kind, Line, Cause); },
       .ReportLost = [this](const std::string& Line,
                            const std::string& Motivo) { ReportLost(Line, Motivo); }});
}

void TControllerReplicacao::BackupFull(const std::string& /*ApplicationName*/, int IdBancoOrigem) {
  Backups().BackupFull(IdBancoOrigem);
}

void TControllerReplicacao::BackupTable(const std::string& /*ApplicationName*/,
                                        const std::string& Table, int IdBancoOrigem) {
  Backups().BackupTable(Table, IdBancoOrigem);
}

// Empties REPLICACAO in the replicator's database only; the tables of that name in the other
// databases keep their rows.
void TControllerReplicacao::LimparCache() {
  Banco(0).Query(1).ExecuteSQL("DELETE FROM REPLICACAO");
  MsgLog("CACHE DE REGISTROS DO REPLICADOR LIMPO COM SUCESSO");
}

void TControllerReplicacao::Replicate(int Limit, const std::string& /*MasterKey*/, bool Sequencer) {
  // A held lock ends the call here, silently (EAbort), before anything is sent anywhere.
  iControllerThreadSafePtr lock = TControllerThreadSafe::New();
  lock->Enter();
  Ciclo(Limit, Sequencer);
  // Reached after a failed cycle too, because Ciclo reports the exceptions of its steps instead of
  // passing them on.
  lock->Release();
}

void TControllerReplicacao::Ciclo(int Limit, bool Sequencer) {
  // Both objects are made before the try block because the handler below uses them, whichever step
  // failed.
  FAvisosDeErro = std::make_shared<TAvisosDeErro>(FEmailErro);
  memory_ = std::make_shared<TCycleMemory>();
  try {
    MsgLog("INICIANDO CICLO DE REPLICAÇÃO");
    CarregarBancos();
    ConectarBancos(true);
    ConferirConexoes();
    FControllerETL = TControllerFactory::New()->NewControllerETL();
    // Senders whose capture read froze on its link hold only their own pairs, which wait for
    // their reads until after the others' pairs.
    TCollection coleta = Collection();
    coleta.Collect(Limit);
    // Copied so that both passes work from one list. With sender 3 deferred, the first pass gets
    // {3} and false, its reads are then collected, and the second pass gets {3} and true. With an
    // empty list the second pass is skipped.
    const std::vector<int> adiados = coleta.Deferred();
    DistribuirAlteracoes(Limit, Sequencer, adiados, false);
    if (!adiados.empty()) {
      coleta.CollectDeferred();
      DistribuirAlteracoes(Limit, Sequencer, adiados, true);
    }
    TerminarConexoesAtrasadas();
    RegistrarCachePendente();
    FAvisosDeErro->Concluir();
    AvisarConflitos();
    MsgLog("FINALIZADO CICLO DE REPLICAÇÃO");
    MsgLog(kLinhaFinal);
  } catch (const std::exception& e) {
    // A failure skips the rest of the try block, so the pending cache is not recorded and Concluir
    // is not called; late connections and the conflict mail are still dealt with below.
    memory_->Outcome.Aborted();
    if (KindOf(e) == DbErrorKind::ConnectionLost)
      ReportFailure(TFailureKind::LostServer,
                    "ATENÇÃO: Ciclo Abortado pois foi perdida a conexão com o servidor",
                    DbErrorKind::ConnectionLost);
    else
      ReportFailure(TFailureKind::CycleError, "ERROR: " + std::string(e.what()), KindOf(e));
    TerminarConexoesAtrasadas();
    AvisarConflitos();
    MsgLog(kLinhaFinal);
  }
}

// Conflicts decided in the cycle, whether it ended normally or not, go out in one mail.
void TControllerReplicacao::AvisarConflitos() {
  // The count reaches the outcome even when it is zero; only the log line needs at least one
  // conflict.
  const size_t conflitos = FAvisosDeErro->Conflitos();
  memory_->Outcome.ConflictsResolved(conflitos);
  if (conflitos > 0)
    MsgLog("CONFLITOS RESOLVIDOS NO CICLO: " + std::to_string(conflitos) +
           " (replicador-cli conflicts)");
  // A mail failure must stay in here. Ciclo also calls this from its exception handler, and an
  // exception leaving that handler would skip the lock's Release in Replicate.
  try {
    FAvisosDeErro->AvisarConflitos();
  } catch (const std::exception& e) {
    ReportFailure(TFailureKind::MailFailure, std::string("Erro ao enviar email: ") + e.what());
  }
}

void TControllerReplicacao::ReportFailure(TFailureKind Kind, const std::string& Line,
                                          DbErrorKind Cause) {
  MsgLog(Line);
  memory_->Outcome.Add(Kind, Line, Cause);
}

// The reason goes to the log alone; the outcome keeps just the first line.
void TControllerReplicacao::ReportLost(const std::string& Line, const std::string& Motivo) {
  MsgLog(Line);
  MsgLog(LinhaDoMotivo(Motivo));
  memory_->Outcome.Add(TFailureKind::LostDatabase, Line);
}

void TControllerReplicacao::CarregarBancos() {
  // A read-write transaction waits for the disk at its commit even when it wrote nothing.
  IModelQuery& bancos = Banco(0).Query(1).ReadsWithoutOwnTransaction(true);
  bancos.OpenSQL("SELECT * FROM BANCOS ORDER BY PRIORIDADE");
  // The replicator's own database is not counted unless it has a row in BANCOS: one row is
  // refused, two are enough.
  if (bancos.RecordCount() < 2)
    throw Error("É preciso pelo menos 2 bancos cadastrados para a replicação");
}

}  // namespace replicador
