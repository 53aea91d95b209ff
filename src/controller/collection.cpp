#include "controller/collection.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <utility>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/query_objects.h"
#include "model/firebird/fb_connection.h"
#include "model/model_log.h"
#include "model/motivo_falha_conexao.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

using namespace query_objects;

// Capture rows copied per statement (array execution).
constexpr size_t kParteColeta = 5000;
// Cache rows one transaction takes before it is committed: what a lost replicator connection
// makes the next cycle copy again.
constexpr size_t kLinhasPorTransacao = 100000;
// Senders read or cleared at once. Most of a sender's time is spent waiting on its link.
constexpr size_t kColetasJuntas = 16;

}  // namespace

// The cache transaction that successive senders' batches share: every commit that wrote waits
// for the disk, so one serves many senders, up to kLinhasPorTransacao cache rows. Each batch
// after the first stands behind a savepoint, so a failing copy takes back only its own rows.
class TCollection::TCacheTransaction {
 public:
  explicit TCacheTransaction(IModelConexao& Cache) : cache_(Cache) {}

  // Runs Work (which returns the cache rows it wrote) for sender k in the transaction and
  // raises its error. A failed batch's rows are taken back; when they cannot be taken back
  // alone the whole transaction goes, and Lost() names the senders whose rows went with it.
  void Copy(size_t Sender, const std::function<size_t()>& Work) {
    if (!transaction_) transaction_.emplace(cache_);
    const bool alone = senders_.empty();
    if (!alone) cache_.Query(kPontoColeta).ExecuteSQL("SAVEPOINT COLETA");
    try {
      rows_ += Work();
    } catch (...) {
      try {
        if (alone) throw;
        cache_.Query(kPontoColeta).ExecuteSQL("ROLLBACK TO SAVEPOINT COLETA");
      } catch (...) {
        Abandon();
      }
      throw;
    }
    senders_.push_back(Sender);
  }

  bool Full() const { return rows_ >= kLinhasPorTransacao; }

  // Commits and returns the senders whose rows are now in the cache. On failure the senders
  // go to Lost() and the error is raised.
  std::vector<size_t> Commit() {
    if (transaction_) {
      try {
        transaction_->Commit();
      } catch (...) {
        Abandon();
        throw;
      }
      transaction_.reset();
    }
    rows_ = 0;
    return std::exchange(senders_, {});
  }

  std::vector<size_t> Lost() { return std::exchange(lost_, {}); }

 private:
  void Abandon() {
    transaction_.reset();  // rolls back, never raises
    lost_.insert(lost_.end(), senders_.begin(), senders_.end());
    senders_.clear();
    rows_ = 0;
  }

  IModelConexao& cache_;
  std::optional<TScopedTransaction> transaction_;
  std::vector<size_t> senders_;  // whose rows the open transaction holds
  std::vector<size_t> lost_;
  size_t rows_ = 0;
};

IModelConexao& TCollection::Database(int Position) {
  return *needs_.Register.ListaConexoes().at(static_cast<size_t>(Position));
}

int TCollection::DatabaseCount() {
  return static_cast<int>(needs_.Register.ListaConexoes().size());
}

const std::string& TCollection::Description(int Position) {
  return needs_.Descriptions.at(static_cast<size_t>(Position - 1));
}

// What one sender had pending and what became of it.
struct TCollection::TSenderBatch {
  bool Collect = false;                  // reachable sender: read this cycle
  std::optional<Value> Total;            // its capture rows before the batch
  std::vector<std::vector<Value>> Rows;  // the batch, oldest first
  std::exception_ptr Failure;
};

TCollection::TCollection(TNeeds Needs) : needs_(std::move(Needs)) {}

TCollection::~TCollection() = default;

// The senders are read side by side in the background (count, structure probe, batch), each on
// its own connection, while this thread copies each batch into the cache in register order as
// soon as it is read: the copies, which the one cache database takes one at a time, start with
// the first read instead of the slowest. Each sender's copied rows are deleted from it in the
// background as soon as the cache has committed them (one commit for many senders). Lines and
// chart bars keep register order. A read that freezes on its link is left to end by itself, so
// that it holds only its own sender.
void TCollection::Collect(int Limit) {
  limit_ = Limit;
  start_ = TSideBySideInBackground::Clock::now();
  needs_.Chart("", 0, true);
  IModelQuery& total = Database(0)
                           .Query(kTotalCache)
                           .ReadsWithoutOwnTransaction(true)
                           .OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value cache = total.FieldByName("TOTAL");
  needs_.Log("REGISTROS EM CACHE NO REPLICADOR (" + cache.AsString() + " Registros Pendentes)");
  needs_.Chart("REPLICADOR", static_cast<double>(cache.AsInteger()), false);
  needs_.Memory.Outcome.CacheAtStart(cache.AsInteger());

  batches_ = std::vector<TSenderBatch>(static_cast<size_t>(DatabaseCount()));
  clearing_ = std::vector<std::future<void>>(batches_.size());
  for (int k = 1; k < DatabaseCount(); ++k)
    batches_[static_cast<size_t>(k)].Collect =
        Database(k).ConnectionStatus() && Database(0).ConnectionStatus() && Database(k).Send();
  reads_ =
      std::make_unique<TSideBySideInBackground>(batches_.size(), kColetasJuntas, [this](size_t k) {
        if (!batches_[k].Collect) return;
        try {
          ReadBatch(Database(static_cast<int>(k)), limit_, batches_[k]);
        } catch (...) {
          batches_[k].Failure = std::current_exception();
        }
        ++reads_ended_;
      });

  TCacheTransaction transaction(Database(0));
  std::vector<int> collected;
  for (int k = 1; k < DatabaseCount(); ++k) {
    if (!reads_->WaitWhileOthersEnd(static_cast<size_t>(k), Grace())) {
      deferred_.push_back(k);
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          TSideBySideInBackground::Clock::now() - start_);
      needs_.Log("-- ATENÇÃO -- BANCO " + ToUpper(Description(k)) +
                 " NÃO RESPONDEU À LEITURA DAS ALTERAÇÕES EM " + std::to_string(waited.count()) +
                 " SEGUNDOS; SEUS PARES FICAM PARA O FIM DO CICLO");
      continue;
    }
    collected.push_back(k);
    TakeBatch(k, transaction);
  }
  Commit(transaction);
  DeferLateClearings(collected);
  EndClearings(collected);
}

// A sender whose clearing has not ended within the reads' grace froze on its link after its rows
// came into the cache: its connection is its clearing's, so its pairs go to the end of the cycle
// like those of a deferred read, and the others' pairs do not wait for it.
void TCollection::DeferLateClearings(std::vector<int>& Collected) {
  const auto now = TSideBySideInBackground::Clock::now();
  const auto until = now + Grace()(now);
  std::vector<int> ended;
  for (int k : Collected) {
    std::future<void>& clearing = clearing_[static_cast<size_t>(k)];
    if (!clearing.valid() || clearing.wait_until(until) == std::future_status::ready) {
      ended.push_back(k);
      continue;
    }
    deferred_.push_back(k);
    clearing_late_.insert(k);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        TSideBySideInBackground::Clock::now() - start_);
    needs_.Log("-- ATENÇÃO -- BANCO " + ToUpper(Description(k)) +
               " NÃO RESPONDEU À EXCLUSÃO DAS ALTERAÇÕES COPIADAS EM " +
               std::to_string(waited.count()) + " SEGUNDOS; SEUS PARES FICAM PARA O FIM DO CICLO");
  }
  Collected = std::move(ended);
}

void TCollection::CollectDeferred() {
  if (deferred_.empty()) return;
  // From here on each of their connections is this thread's once its read has ended.
  const std::vector<int> deferred = std::exchange(deferred_, {});
  TCacheTransaction transaction(Database(0));
  for (int k : deferred) {
    if (clearing_late_.contains(k)) continue;  // its batch is in the cache; EndClearings waits
    reads_->Wait(static_cast<size_t>(k));  // bounded by the response time-out of its link
    TakeBatch(k, transaction);
  }
  Commit(transaction);
  EndClearings(deferred);
}

// Past the grace the reads that still run are taken to be frozen on their links; only the
// senders' own reads measure the others' pace.
TSideBySideInBackground::Patience TCollection::Grace() const {
  return TSideBySideInBackground::OthersPace(start_, reads_ended_);
}

bool TCollection::Free(size_t k) {
  if (std::find(deferred_.begin(), deferred_.end(), static_cast<int>(k)) != deferred_.end())
    return false;
  if (!reads_->WaitWhileOthersEnd(k, Grace())) return false;
  if (clearing_[k].valid()) clearing_[k].wait();
  return true;
}

void TCollection::TakeBatch(int k, TCacheTransaction& Transaction) {
  IModelConexao& banco = Database(k);
  TSenderBatch& batch = batches_[static_cast<size_t>(k)];
  const std::string& descricao = Description(k);
  if (!banco.ConnectionStatus()) {
    needs_.ReportLost("-- ATENÇÃO -- BANCO " + ToUpper(descricao) + " ESTÁ FORA DA REDE",
                      banco.MotivoDaFalha());
    return;
  }
  if (!Database(0).ConnectionStatus()) {
    needs_.ReportLost("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE",
                      Database(0).MotivoDaFalha());
    return;
  }
  if (!batch.Collect) return;
  if (batch.Total) {
    needs_.Memory.Outcome.PendingCapture(descricao, batch.Total->AsInteger());
    needs_.Chart(descricao, static_cast<double>(batch.Total->AsInteger()), false);
    needs_.Log("BUSCANDO REGISTROS NO BANCO: " + ToUpper(descricao) + " (" +
               batch.Total->AsString() + " Registros Pendentes)");
  }
  // A sender that fails is reported and left for the next cycle; the others go on.
  try {
    if (batch.Failure) std::rethrow_exception(batch.Failure);
    if (batch.Rows.size() >= static_cast<size_t>(limit_)) needs_.Memory.Outcome.PendingLeft();
    if (!batch.Rows.empty())
      Transaction.Copy(static_cast<size_t>(k),
                       [&] { return CopyToCache(banco, descricao, batch); });
  } catch (const std::exception& e) {
    batch.Rows.clear();
    CollectionFailed(banco, descricao, e);
  }
  // Rows that went with another sender's failed copy wait for the next cycle.
  for (size_t lost : Transaction.Lost()) batches_[lost].Rows.clear();
  batch.Failure = nullptr;
  if (Transaction.Full()) Commit(Transaction);
}

// A change leaves its sender only once it is in the cache: each sender's rows are cleared from
// it once the transaction that holds them has committed.
void TCollection::Commit(TCacheTransaction& Transaction) {
  std::vector<size_t> committed;
  try {
    committed = Transaction.Commit();
  } catch (const std::exception& e) {
    for (size_t k : Transaction.Lost()) {
      batches_[k].Rows.clear();
      CollectionFailed(Database(static_cast<int>(k)), Description(static_cast<int>(k)), e);
    }
  }
  for (size_t k : committed) {
    TSenderBatch& batch = batches_[k];
    needs_.Memory.Outcome.Collected(Description(static_cast<int>(k)),
                                    static_cast<int64_t>(batch.Rows.size()));
    const auto clear = [this, k, &batch] { ClearCaptured(Database(static_cast<int>(k)), batch); };
    try {
      clearing_[k] = std::async(std::launch::async, clear);
    } catch (const std::system_error&) {
      clear();  // no thread to spare
    }
  }
}

void TCollection::EndClearings(const std::vector<int>& Senders) {
  for (int k : Senders)
    if (clearing_[static_cast<size_t>(k)].valid()) clearing_[static_cast<size_t>(k)].wait();
  for (int k : Senders) {
    const TSenderBatch& batch = batches_[static_cast<size_t>(k)];
    if (!batch.Failure) continue;
    try {
      std::rethrow_exception(batch.Failure);
    } catch (const std::exception& e) {
      CollectionFailed(Database(k), Description(k), e);
    }
  }
}

// Deletes the batch's rows from the sender's capture table; a failure is kept in the batch.
void TCollection::ClearCaptured(IModelConexao& Sender, TSenderBatch& Batch) noexcept {
  try {
    IModelQuery& apaga = Sender.Query(kApagaCaptura);
    Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
    apaga.Params().SetArraySize(Batch.Rows.size());
    for (size_t r = 0; r < Batch.Rows.size(); ++r) apaga.Params()[0].SetValue(r, Batch.Rows[r][0]);
    apaga.Execute(Batch.Rows.size());
  } catch (...) {
    Batch.Failure = std::current_exception();
  }
}

bool TCollection::HasCaptured(IModelConexao& Sender) {
  const std::string pendente =
      "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM REPLICACAO)";
  GravarLog(pendente);
  return Sender.Conexao().ScalarInOneRequest(pendente) != 0;
}

// Called from the handler of the sender's error: without the replicator database the cycle
// cannot go on, and the error goes on to the cycle's handler.
void TCollection::CollectionFailed(IModelConexao& Sender, const std::string& Descricao,
                                   const std::exception& Error) {
  if (!Database(0).ConnectionStatus()) throw;
  needs_.ReportFailure(TFailureKind::CollectionFailure,
                       "ERROR: " + ToUpper(Descricao) + " | " + Error.what(), KindOf(Error));
  if (!Sender.ConnectionStatus() && (Sender.Send() || Sender.Receive())) {
    Sender.Send(false).Receive(false);
    needs_.ReportLost("-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE",
                      MotivoDaFalhaDeConexao(Error, 0, {}));
  }
}

// The oldest capture rows, in capture order (the sequence, whose index serves the read; rows of
// an earlier release were numbered oldest first when the structure was upgraded). On a slow
// link round trips are the cost, so a sender with nothing pending, the usual one, is found so
// in one request, usually asked right after its attach; a batch shorter than the limit is the
// whole backlog, so the count, which reads every capture row, is asked only when the batch is
// full; the structure probe only when the read fails. Runs on a thread of its own: it touches
// the sender's connection only.
void TCollection::ReadBatch(IModelConexao& Sender, int Limit, TSenderBatch& Batch) {
  // Only reads: in the sender's reading transaction, which the row transfer's reads of the same
  // sender take up later in the cycle, so neither pays a link's round trips to start and end
  // one.
  IModelQuery& lote = Sender.Query(kLeituraCaptura).ReadsWithoutOwnTransaction(true);
  try {
    // Usually asked already, right after the sender's attach.
    const std::optional<bool> asked = needs_.Memory.TakeCaptured(Sender.ID());
    if (!(asked ? *asked : HasCaptured(Sender))) {
      Batch.Total = Value::Integer(0);
      return;
    }
    Preparar(lote, "SELECT FIRST " + std::to_string(Limit) +
                       " GUUID, TABELA, REGISTROS, ACAO, DATAINCLUSAO, SEQUENCIA FROM REPLICACAO "
                       "ORDER BY SEQUENCIA");
    lote.Open();
  } catch (const DbError& e) {
    if (e.connection_lost()) throw;
    IModelQuery& probe = Sender.Query(2).OpenSQL(
        "SELECT 1 AS EXISTE FROM RDB$RELATIONS WHERE RDB$FLAGS=1 and RDB$RELATION_NAME=" +
        QuotedStr("REPLICACAO"));
    if (probe.FieldByName("EXISTE").AsInteger() == 0)
      throw Error("NÃO EXISTE A ESTRUTURA DE REPLICAÇÃO NO BANCO: " + Sender.Descrition());
    throw;
  }
  // The columns stand in the order the copy binds them.
  lote.TakeAllRows(Batch.Rows);
  lote.Close();
  if (Batch.Rows.size() < static_cast<size_t>(Limit)) {
    Batch.Total = Value::Integer(static_cast<int64_t>(Batch.Rows.size()));
  } else {
    IModelQuery& pendentes = Sender.Query(1).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
    Batch.Total = pendentes.FieldByName("TOTAL");
    pendentes.Close();
  }
}

// The batch goes into the cache in parts, in the caller's transaction, so the operator sees the
// progress of a large one. Each change is written once for every database that takes its
// table, as the cache trigger would fan out a row of receiver 0 (read in the same transaction),
// without the rows the receiver would only drop again. Returns the cache rows written.
size_t TCollection::CopyToCache(IModelConexao& Sender, const std::string& Descricao,
                                TSenderBatch& Batch) {
  const std::vector<std::vector<Value>>& rows = Batch.Rows;
  IModelConexao& local = Database(0);
  IModelQuery& insere = local.Query(kInsereCache);
  size_t escritas = 0;
  for (size_t begin = 0; begin < rows.size(); begin += kParteColeta) {
    const size_t n = std::min(kParteColeta, rows.size() - begin);
    const std::vector<TCollectionReceiver> receptores = Receivers(Sender.ID());
    Preparar(insere,
             "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, GUUID, TABELA, REGISTROS, ACAO, "
             "DATAINCLUSAO, SEQUENCIA) VALUES (" +
                 std::to_string(Sender.ID()) +
                 ", :IDRECEIVER, :GUUID, :TABELA, :REGISTROS, :ACAO, :DATAINCLUSAO, :SEQUENCIA)");
    std::vector<std::pair<size_t, int64_t>> linhas;  // (row, receiver)
    for (size_t r = begin; r < begin + n; ++r) {
      const std::string tabela = TrimRight(rows[r][1].AsString());
      for (const TCollectionReceiver& receptor : receptores)
        if (!receptor.Tables || receptor.Tables->contains(tabela))
          linhas.emplace_back(r, receptor.Id);
    }
    TParams& params = insere.Params();
    params.SetArraySize(linhas.size());
    for (size_t linha = 0; linha < linhas.size(); ++linha) {
      const auto& [r, receptor] = linhas[linha];
      params[0].SetValue(linha, Value::Integer(receptor));
      for (size_t c = 0; c < rows[r].size(); ++c) params[c + 1].SetValue(linha, rows[r][c]);
    }
    if (!linhas.empty()) insere.Execute(linhas.size());
    escritas += linhas.size();
    if (rows.size() > kParteColeta)
      needs_.Log("COLETADOS " + std::to_string(begin + n) + " DE " + std::to_string(rows.size()) +
                 " REGISTROS DO BANCO " + ToUpper(Descricao));
  }
  return escritas;
}

// The databases that take the changes of the sender (those the cache trigger would copy a
// receiver-0 row to), each with the tables it takes.
std::vector<TCollection::TCollectionReceiver> TCollection::Receivers(int Sender) {
  IModelQuery& query = Database(0).Query(kReceptores);
  Preparar(query,
           "SELECT ID, TABELASRECEBE FROM BANCOS WHERE ID <> :ID AND RECEBER = 1 ORDER BY ID");
  query.Params()[0].SetValue(Value::Integer(Sender));
  query.Open();
  std::vector<std::pair<int64_t, std::string>> lidos;
  for (; !query.Eof(); query.Next())
    lidos.emplace_back(query.FieldByName("ID").AsInteger(),
                       query.FieldByName("TABELASRECEBE").AsString());
  query.Close();
  std::vector<TCollectionReceiver> receptores;
  for (const auto& [id, lista] : lidos) receptores.push_back({id, ReceiverTables(id, lista)});
  return receptores;
}

// The tables a receiver takes, under every name the sender's capture may give them (as listed
// and as the server reads an unlisted name, upper-cased): more names than needed only let rows
// in that the unwanted-table step drops. Nothing (every table) when the receiver takes its
// insert order and cannot be asked for it now, or has none.
const std::optional<std::set<std::string>>& TCollection::ReceiverTables(int64_t Id,
                                                                        const std::string& Lista) {
  const auto key = std::make_pair(Id, Lista);
  if (const auto found = receiver_tables_.find(key); found != receiver_tables_.end())
    return found->second;
  std::vector<std::string> nomes;
  if (!Trim(Lista).empty()) {
    nomes = SplitCommaList(Lista);
  } else {
    for (int j = 1; j < DatabaseCount(); ++j) {
      if (Database(j).ID() != Id) continue;
      if (!Free(static_cast<size_t>(j)) || !Database(j).ConnectionStatus() ||
          !Database(j).Receive())
        continue;
      try {
        nomes = needs_.InsertOrder(Database(j));
      } catch (const std::exception&) {
        nomes.clear();  // the receiver's own pairs report it
      }
    }
  }
  std::optional<std::set<std::string>> tabelas;
  for (const std::string& nome : nomes) {
    const std::string tabela = TrimRight(Trim(nome));
    if (tabela.empty()) continue;
    if (!tabelas) tabelas.emplace();
    tabelas->insert(tabela);
    tabelas->insert(ToUpper(tabela));
  }
  return receiver_tables_.emplace(key, std::move(tabelas)).first->second;
}

}  // namespace replicador
