#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/action_outcome.h"
#include "controller/controller_replicacao_avisos.h"
#include "controller/cycle_memory.h"
#include "controller/interfaces.h"
#include "model/catalogue_names.h"

namespace replicador {

// One sender/receiver pair's transfer: the pair's cached changes onto its receiver.
// Needs: the replicator database's connection (the thread's own attachment or the register's),
// the cycle memory (what the cache held when distribution started, the receivers with scripts
// due, the shared catalogue answers and table orders, the outcome record), the thread's pair
// state (never shared between threads), the row-transfer maker of the sequential mode, the log,
// the error-mail memory (none: no mail), the options (stamp the origin's ID, the conflict rule)
// and the cycle's reporting of a failure and of a lost database (each shows its lines and
// records them).
// Does (ReplicarPar): the receiver's due scripts, then per table in the receiver's order the
// pair's cached inserts and updates (conflicts decided first, parts read afresh from the
// sender), then the deletes in the sender's delete order, then the pair's cached rows of tables
// the receiver does not take leave the cache. Sequential mode runs no scripts and applies the
// pair's rows one by one in capture order before the same delete and unwanted-table passes.
// Guarantees: a cache row leaves the cache only once what it carries is on the receiver, or it
// lost a conflict, was moved aside as an invalid key, or its table is not taken. A failure
// inside the pair stays inside: one "ERROR: " line recorded in the outcome (a table's or a row's
// failure is also mailed, once per distinct failure), its rows kept cached for the next cycle;
// a database found lost is reported once per cycle and marked so that the rest of the cycle
// leaves it out. Only the replicator database's loss raises (of its own kind), ending the cycle.
// Leaves to the caller: which pairs run, in what order and on which thread (one object per
// thread at a time); attaching the pair's databases and checking them after the pair
// (VerificarConexoes); the cache's orphans and the cycle's end.
class TPairTransfer {
 public:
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

  // What the transfer keeps on the thread that runs it, from one pass of a pair to the next and
  // from pair to pair. Never shared: what every thread must see lives in the cycle memory.
  struct TPairState {
    // The catalogue per connection, each over the cycle memory's answers for its database (the
    // backups' column lists use it too).
    std::map<const IModelConexao*, std::unique_ptr<TCatalogue>> Catalogos;
    // Deletes the insert pass decided while it read a table's pending rows (by the sender's
    // table name), left for the same pair's delete pass; emptied when a pair starts.
    std::map<std::string, std::vector<KeyRows>> ExclusoesLidas;
    // Register position order of the IDs in BANCOS (by PRIORIDADE), read at the first conflict.
    std::map<int64_t, size_t> Prioridades;
    // What the pair's read phase read for its write phase: the cache rows by (cache table name,
    // deletes only), and the sender's parts by their names. The write phase takes each once;
    // both are emptied when a read phase starts and when the pair ends. A part may be taken on
    // the write's read-ahead thread, one read at a time, while this thread waits for it.
    std::map<std::pair<std::string, bool>, std::vector<CacheRow>> PendentesLidos;
    std::map<std::string, TPartRowsPtr> PartesLidas;
  };

  struct TNeeds {
    IModelConexaoPtr Replicator;
    TCycleMemory& Memory;
    TPairState& State;
    IControllerETL& SequentialETL;
    TEvLog Log;
    TAvisosDeErro* Mail = nullptr;
    bool InjectBankId = false;
    TRegraConflito Rule = TRegraConflito::Prioridade;
    std::function<void(TFailureKind, const std::string& Line, DbErrorKind Cause)> ReportFailure;
    std::function<void(const std::string& Line, const std::string& Motivo)> ReportLost;
  };

  explicit TPairTransfer(TNeeds Needs) : needs_(std::move(Needs)) {}

  // The read phase, which needs the replicator and the sender only, so it may run while another
  // pair writes into the receiver. LerPendentesDoPar reads the pair's cache rows (at most Limit
  // per table, and the table's deletes when that many were read) and returns the keys they
  // name, each as "<TABLE>" "\x1f" "<key text>": every key the pair's write phase can touch.
  // Sender and Receiver serve only for their IDs; it raises what the replicator database
  // raises. LerDoRemetente then reads the sender's rows of those keys, part by part up to a
  // memory bound, and the sender's delete order. It never raises: what fails there is asked
  // again by the write phase, which reports it; a sender lost there shows in its connection.
  std::set<std::string> LerPendentesDoPar(const IModelConexaoPtr& Sender,
                                          const IModelConexaoPtr& Receiver, int Limit);
  void LerDoRemetente(const IModelConexaoPtr& S);
  // The write phase (or the whole pair, when no read phase ran): uses what the read phase read.
  void ReplicarPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit, bool Sequencer);
  // Deletes from the cache, in one commit, the rows the pairs delivered and left held there.
  void ApagarEntregues();
  // A database whose attachment was lost is reported once and left out of the rest of the
  // cycle.
  void VerificarConexoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  void VerificarConexao(const IModelConexaoPtr& Banco);
  // The lines of a database found lost (with the reason), given once per cycle.
  void BancoPerdido(const std::string& Descricao, const std::string& Motivo);
  // The quoted column list of a table as it stands in a statement (the backups' reads).
  std::string BuscarCampos(IModelConexao& Conexao, const std::string& Tabela);

 private:
  void ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit);
  void ReplicarTabela(const std::string& Table, const IModelConexaoPtr& S,
                      const IModelConexaoPtr& R, int Limit);
  void ReplicarSequencial(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  void ReplicarExclusoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit);
  // Runs the receiver's scheduled scripts before its batch.
  void ExecutarScripts(const IModelConexaoPtr& R);
  void RemoverTabelasNaoRecebidas(const IModelConexaoPtr& S, const IModelConexaoPtr& R);
  // Whether the pair (register IDs) had cached rows of a table whose name is not in Aceitas.
  bool TemTabelaNaoRecebida(int Sender, int Receiver, const std::set<std::string>& Aceitas);

  // --- cache rows and their keys (pair_transfer_cache.cpp) ---
  // The pair's cache rows of the table, at most Limit (0: all), on the replicator's query
  // object Objeto.
  std::vector<CacheRow> LerPendentes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                     const std::string& Tabela, int Limit, bool SoExclusoes,
                                     int Objeto);
  // Groups rows by key; rows whose key text does not parse or does not name the table's key
  // are kept aside for the operator and left out.
  // Rejeita false leaves such rows out without a word (the read phase, which writes nothing).
  std::vector<KeyRows> AgruparPorChave(const std::vector<CacheRow>& Rows, const IModelConexaoPtr& S,
                                       const TTableInfo& Info, bool Rejeita = true);
  // The pair's cache rows of the table as the read phase read them, else read now.
  std::vector<CacheRow> PendentesDoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                       const std::string& Tabela, int Limit, bool SoExclusoes);
  void Rejeitar(const CacheRow& Row, const IModelConexaoPtr& S, const std::string& Tabela,
                const std::string& Motivo);
  // Moves the cache rows to REPLICACAO_REJEITADA with the reason, in one transaction.
  void MoverParaRejeitadas(const std::vector<std::string>& Guuids, const std::string& Motivo);
  // The rows' changes are on their receivers: the rows are held to leave the cache with the
  // other pairs' (ApagarEntregues), or all at once now when enough wait. A kill before they
  // leave loses nothing: the next cycle writes them again, unchanged.
  void ApagarDoCache(const std::vector<std::string>& Guuids);
  // Deletes the rows from the cache; rows already gone are no failure, and rows another pair's
  // transaction holds to the end stay cached for the next cycle.
  void ApagarDoCacheJa(const std::vector<std::string>& Guuids);
  // Runs Escrita, one transaction of the replicator database, again when the database refused
  // it (another pair's transaction held the rows it writes); raises the last error after a few
  // attempts, and a lost attachment at once.
  void NoCache(const std::function<void()>& Escrita);
  // Whether the cache held rows of the table for the pair when distribution started.
  bool TabelaPendente(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                      const std::string& Tabela) const;
  static std::vector<std::string> GuuidsDe(const std::vector<KeyRows>& Grupos, size_t Begin,
                                           size_t End);

  // --- the sender's rows (pair_transfer_read.cpp) ---
  // The request of a table's rows from the sender, made alike by both phases so that a part
  // read by the read phase is found again by its name.
  TKeyedRows PedidoAoRemetente(const IModelConexaoPtr& S, const std::string& Tabela,
                               const std::vector<std::string>& Colunas,
                               std::vector<std::vector<std::string>> Chaves);
  // The sender's pairs that carry the table: more than one, and its parts are read once for
  // all of them.
  size_t ParesQueLevam(const IModelConexaoPtr& S, const std::string& Tabela) const;
  static std::string NomeDaParte(int Sender, const TKeyedRows& Pedido, size_t Begin, size_t End);

  // --- conflicts (pair_transfer_conflicts.cpp) ---
  // The keys of Grupos (the sender's changes of its table Tabela) that the receiver changed
  // too and the sender has not received yet: each is decided by the rule, recorded with the
  // losing row's values and reported; the loser's pending changes of the key are retired
  // everywhere, and the keys the sender lost leave Grupos.
  void ResolverConflitos(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                         const std::string& Tabela, std::vector<KeyRows>& Grupos);
  // A change of a key that the receiver holds and the sender has not received yet.
  struct Alteracao {
    std::string guuid, registros, acao;
    std::optional<int64_t> sequencia;
    Value inclusao;
    bool captura = false;  // still in the receiver's own capture table
  };
  // The receiver's changes of Grupos' keys, by the key's index in Grupos.
  struct AlteracoesDoReceptor {
    std::map<size_t, Alteracao> Ultima;                   // the latest change of each key
    std::map<size_t, std::vector<std::string>> Capturas;  // its capture rows (GUUIDs) of the key
  };
  // Find: the receiver's changes of Grupos' keys, waiting in the cache for the sender (the pair
  // the other way round) or still in the receiver's capture table. Reads only; raises what
  // either database raises.
  AlteracoesDoReceptor EncontrarConflitos(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                          const std::string& Tabela,
                                          const std::vector<KeyRows>& Grupos);
  // Decide: whether the sender's change (Grupo) stands over the receiver's (Dele) by the
  // cycle's rule: under RECENTE the later capture time, else (and on equal times) the database
  // earlier in BANCOS' priority order. Reads that order once per thread, nothing else.
  bool RemetenteVence(const IModelConexaoPtr& S, const IModelConexaoPtr& R, const KeyRows& Grupo,
                      const Alteracao& Dele);
  // Withdraw: records the conflict with the losing row as it stands and, in the same
  // transaction, retires the loser's cached changes of the key; a receiver that lost also
  // loses its capture rows of the key (Capturas), so they are never collected. Reports the
  // decision (line, daily log, mail). Raises what the databases raise; the record and the
  // cache's withdrawal stand or fall together.
  void RetirarPerdedor(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                       const std::string& Tabela, const KeyRows& Grupo, const Alteracao& Dele,
                       bool RemetenteGanhou, const std::vector<std::string>* Capturas);
  // Register position order of the IDs in BANCOS (by PRIORIDADE), read once per thread.
  size_t Prioridade(int64_t Id);

  // --- keys whose text finds no row (pair_transfer_key_text.cpp) ---
  // Of the keys [Begin, End) of Pedido, those whose text finds no row on the sender although a
  // row stands there under it: an approximate number's key captured as the server writes such
  // numbers (16 digits), which reads back as another number. Asked only of a part that came
  // back with fewer rows than keys, of a table whose key has an approximate column
  // (Aproximada, per key column); the rest of a short part are rows deleted since. Reads the
  // sender only, on the thread that reads its parts; raises what the sender raises.
  std::vector<size_t> ChavesQueNaoAcham(const IModelConexaoPtr& S, const TKeyedRows& Pedido,
                                        const std::vector<bool>& Aproximada, size_t Begin,
                                        size_t End);
  // Such a key is no row's: one line for it, and its cache rows go to REPLICACAO_REJEITADA, so
  // it is neither lost without a word nor read in vain every cycle.
  void RejeitarChaveSemLinha(const KeyRows& Grupo, const IModelConexaoPtr& S,
                             const std::string& Tabela);

  // --- names and columns (pair_transfer_names.cpp) ---
  TCatalogue& Catalogo(IModelConexao& Db);
  // The catalogue name of a configured table on the database, or nothing (warned once).
  std::optional<std::string> TabelaNoBanco(IModelConexao& Db, const std::string& Tabela);
  // The columns carried for the table (FIELDS.ini or the catalogue), each checked; nothing
  // when a listed column is unknown (warned).
  std::optional<std::vector<std::string>> Colunas(IModelConexao& Db, const std::string& Tabela);
  void Aviso(const std::string& Line);
  // Raises unless the sender's table Origem and the receiver's Destino have the same primary
  // key, column for column in order.
  void ExigirMesmaChave(const std::string& Origem, const IModelConexaoPtr& S,
                        const std::string& Destino, const IModelConexaoPtr& R);
  static bool ContemTabela(const std::vector<std::string>& Tabelas, const std::string& Tabela);

  // --- failures (pair_transfer_failures.cpp) ---
  // Reports a failure of one pair and table; returns normally when the cycle can go on, and
  // raises the error again, of its own kind, when the replicator database is lost.
  void FalhaNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R, const std::string& Tabela,
                  const std::string& Chave, const std::exception& Error, bool Mail,
                  TFailureKind Kind = TFailureKind::PairFailure);
  static std::string Seta(IModelConexao& S, IModelConexao& R);
  void ReportFailure(TFailureKind Kind, const std::string& Line,
                     DbErrorKind Cause = DbErrorKind::Other) {
    needs_.ReportFailure(Kind, Line, Cause);
  }

  void MsgLog(const std::string& Line) {
    if (needs_.Log) needs_.Log(Line);
  }
  IModelConexao& Replicador() { return *needs_.Replicator; }

  TNeeds needs_;
};

}  // namespace replicador
