#include <algorithm>
#include <exception>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_replicacao.h"
#include "controller/query_objects.h"
#include "model/firebird/fb_connection.h"
#include "model/model_log.h"
#include "model/motivo_falha_conexao.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

using namespace query_objects;

// Capture rows copied per transaction.
constexpr size_t kParteColeta = 5000;
// Senders read or cleared at once. Most of a sender's time is spent waiting on its link.
constexpr size_t kColetasJuntas = 16;

const char* const kColunas[] = {"GUUID", "TABELA",       "REGISTROS",
                                "ACAO",  "DATAINCLUSAO", "SEQUENCIA"};

}  // namespace

// What one sender had pending and what became of it.
struct TControllerReplicacao::SenderBatch {
  bool collect = false;                  // reachable sender: read this cycle
  std::optional<Value> total;            // its capture rows before the batch
  std::vector<std::vector<Value>> rows;  // the batch, oldest first
  size_t cached = 0;                     // rows committed to the cache
  std::exception_ptr error;
};

// The senders are read side by side (count, structure probe, batch), each on its own
// connection; their batches are then copied into the cache in register order on this thread,
// and each sender's copied rows are deleted from it side by side again. Lines and chart bars
// keep register order.
void TControllerReplicacao::ColetarAlteracoes(int Limit) {
  NotificarGrafico("", 0, true);
  IModelQuery& total = Banco(0).Query(2).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value cache = total.FieldByName("TOTAL");
  MsgLog("REGISTROS EM CACHE NO REPLICADOR (" + cache.AsString() + " Registros Pendentes)");
  NotificarGrafico("REPLICADOR", static_cast<double>(cache.AsInteger()), false);

  FControllerETL = TControllerFactory::New()->NewControllerETL();

  std::vector<SenderBatch> batches(static_cast<size_t>(BancoCount()));
  for (int k = 1; k < BancoCount(); ++k)
    batches[static_cast<size_t>(k)].collect =
        Banco(k).ConnectionStatus() && Banco(0).ConnectionStatus() && Banco(k).Send();
  SideBySide(batches.size(), kColetasJuntas, [&](size_t k) {
    if (!batches[k].collect) return;
    try {
      ReadBatch(Banco(static_cast<int>(k)), Limit, batches[k]);
    } catch (...) {
      batches[k].error = std::current_exception();
    }
  });

  for (int k = 1; k < BancoCount(); ++k) {
    IModelConexao& banco = Banco(k);
    SenderBatch& batch = batches[static_cast<size_t>(k)];
    const std::string& descricao = FDescricoes.at(static_cast<size_t>(k - 1));
    if (!banco.ConnectionStatus()) {
      ReportLost("-- ATENÇÃO -- BANCO " + ToUpper(descricao) + " ESTÁ FORA DA REDE",
                 banco.MotivoDaFalha());
      continue;
    }
    if (!Banco(0).ConnectionStatus()) {
      ReportLost("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE", Banco(0).MotivoDaFalha());
      continue;
    }
    if (!batch.collect) continue;
    if (batch.total) {
      NotificarGrafico(descricao, static_cast<double>(batch.total->AsInteger()), false);
      MsgLog("BUSCANDO REGISTROS NO BANCO: " + ToUpper(descricao) + " (" + batch.total->AsString() +
             " Registros Pendentes)");
    }
    // A sender that fails is reported and left for the next cycle; the others go on.
    try {
      if (batch.error) std::rethrow_exception(batch.error);
      if (batch.rows.size() >= static_cast<size_t>(Limit)) FMemory->Outcome.PendingLeft();
      CopyToCache(banco, descricao, batch);
    } catch (const std::exception& e) {
      batch.rows.resize(batch.cached);
      CollectionFailed(banco, descricao, e);
    }
  }

  // A change leaves its sender only once it is in the cache.
  SideBySide(batches.size(), kColetasJuntas, [&](size_t k) {
    SenderBatch& batch = batches[k];
    batch.error = nullptr;
    if (batch.rows.empty()) return;
    try {
      IModelQuery& apaga = Banco(static_cast<int>(k)).Query(kApagaCaptura);
      Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
      apaga.Params().SetArraySize(batch.rows.size());
      for (size_t r = 0; r < batch.rows.size(); ++r)
        apaga.Params()[0].SetValue(r, batch.rows[r][0]);
      apaga.Execute(batch.rows.size());
    } catch (...) {
      batch.error = std::current_exception();
    }
  });
  for (int k = 1; k < BancoCount(); ++k) {
    const SenderBatch& batch = batches[static_cast<size_t>(k)];
    if (!batch.error) continue;
    try {
      std::rethrow_exception(batch.error);
    } catch (const std::exception& e) {
      CollectionFailed(Banco(k), FDescricoes.at(static_cast<size_t>(k - 1)), e);
    }
  }
}

// Called from the handler of the sender's error: without the replicator database the cycle
// cannot go on, and the error goes on to the cycle's handler.
void TControllerReplicacao::CollectionFailed(IModelConexao& Sender, const std::string& Descricao,
                                             const std::exception& Error) {
  if (!Banco(0).ConnectionStatus()) throw;
  ReportFailure(TFailureKind::CollectionFailure,
                "ERROR: " + ToUpper(Descricao) + " | " + Error.what(), KindOf(Error));
  if (!Sender.ConnectionStatus() && (Sender.Send() || Sender.Receive())) {
    Sender.Send(false).Receive(false);
    ReportLost("-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE",
               MotivoDaFalhaDeConexao(Error, 0, {}));
  }
}

// The oldest capture rows, in capture order (the sequence, whose index serves the read; rows of
// an earlier release were numbered oldest first when the structure was upgraded). On a slow
// link round trips are the cost, so a sender with nothing pending, the usual one, is found so
// in one request; a batch shorter than the limit is the whole backlog, so the count, which
// reads every capture row, is asked only when the batch is full; the structure probe only
// when the read fails. Runs on a thread of its own: it touches the sender's connection only.
void TControllerReplicacao::ReadBatch(IModelConexao& Sender, int Limit, SenderBatch& Batch) {
  IModelQuery& lote = Sender.Query(kLeituraCaptura);
  TScopedTransaction transaction(Sender);
  try {
    const std::string pendente =
        "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM REPLICACAO)";
    GravarLog(pendente);
    if (Sender.Conexao().ScalarInOneRequest(pendente) == 0) {
      transaction.Commit();
      Batch.total = Value::Integer(0);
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
  for (; !lote.Eof(); lote.Next()) {
    std::vector<Value>& row = Batch.rows.emplace_back();
    for (const char* coluna : kColunas) row.push_back(lote.FieldByName(coluna));
  }
  lote.Close();
  if (Batch.rows.size() < static_cast<size_t>(Limit)) {
    Batch.total = Value::Integer(static_cast<int64_t>(Batch.rows.size()));
  } else {
    IModelQuery& pendentes = Sender.Query(1).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
    Batch.total = pendentes.FieldByName("TOTAL");
  }
  transaction.Commit();
}

// The batch goes into the cache in parts, each in one transaction, so a failure repeats only
// its own part and the operator sees the progress. Each change is written once for every
// database that takes its table, as the cache trigger would fan out a row of receiver 0 (read in
// the same transaction), without the rows the receiver would only drop again.
void TControllerReplicacao::CopyToCache(IModelConexao& Sender, const std::string& Descricao,
                                        SenderBatch& Batch) {
  const std::vector<std::vector<Value>>& rows = Batch.rows;
  if (rows.empty()) return;
  IModelConexao& local = Banco(0);
  IModelQuery& insere = local.Query(kInsereCache);
  for (size_t begin = 0; begin < rows.size(); begin += kParteColeta) {
    const size_t n = std::min(kParteColeta, rows.size() - begin);
    TScopedTransaction transaction(local);
    const std::vector<CollectionReceiver> receptores = Receivers(Sender.ID());
    Preparar(insere,
             "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, GUUID, TABELA, REGISTROS, ACAO, "
             "DATAINCLUSAO, SEQUENCIA) VALUES (" +
                 std::to_string(Sender.ID()) +
                 ", :IDRECEIVER, :GUUID, :TABELA, :REGISTROS, :ACAO, :DATAINCLUSAO, :SEQUENCIA)");
    std::vector<std::pair<size_t, int64_t>> linhas;  // (row, receiver)
    for (size_t r = begin; r < begin + n; ++r) {
      const std::string tabela = TrimRight(rows[r][1].AsString());
      for (const CollectionReceiver& receptor : receptores)
        if (!receptor.tables || receptor.tables->contains(tabela))
          linhas.emplace_back(r, receptor.id);
    }
    TParams& params = insere.Params();
    params.SetArraySize(linhas.size());
    for (size_t linha = 0; linha < linhas.size(); ++linha) {
      const auto& [r, receptor] = linhas[linha];
      params[0].SetValue(linha, Value::Integer(receptor));
      for (size_t c = 0; c < rows[r].size(); ++c) params[c + 1].SetValue(linha, rows[r][c]);
    }
    if (!linhas.empty()) insere.Execute(linhas.size());
    transaction.Commit();
    Batch.cached = begin + n;
    if (rows.size() > kParteColeta)
      MsgLog("COLETADOS " + std::to_string(begin + n) + " DE " + std::to_string(rows.size()) +
             " REGISTROS DO BANCO " + ToUpper(Descricao));
  }
}

// The databases that take the changes of the sender (those the cache trigger would copy a
// receiver-0 row to), each with the tables it takes.
std::vector<TControllerReplicacao::CollectionReceiver> TControllerReplicacao::Receivers(
    int Sender) {
  IModelQuery& query = Banco(0).Query(kReceptores);
  Preparar(query,
           "SELECT ID, TABELASRECEBE FROM BANCOS WHERE ID <> :ID AND RECEBER = 1 ORDER BY ID");
  query.Params()[0].SetValue(Value::Integer(Sender));
  query.Open();
  std::vector<std::pair<int64_t, std::string>> lidos;
  for (; !query.Eof(); query.Next())
    lidos.emplace_back(query.FieldByName("ID").AsInteger(),
                       query.FieldByName("TABELASRECEBE").AsString());
  query.Close();
  std::vector<CollectionReceiver> receptores;
  for (const auto& [id, lista] : lidos) receptores.push_back({id, ReceiverTables(id, lista)});
  return receptores;
}

// The tables a receiver takes, under every name the sender's capture may give them (as listed
// and as the server reads an unlisted name, upper-cased): more names than needed only let rows
// in that the unwanted-table step drops. Nothing (every table) when the receiver takes its
// insert order and cannot be asked for it now, or has none.
const std::optional<std::set<std::string>>& TControllerReplicacao::ReceiverTables(
    int64_t Id, const std::string& Lista) {
  const auto key = std::make_pair(Id, Lista);
  if (const auto found = FReceiverTables.find(key); found != FReceiverTables.end())
    return found->second;
  std::vector<std::string> nomes;
  if (!Trim(Lista).empty()) {
    nomes = SplitCommaList(Lista);
  } else {
    for (int j = 1; j < BancoCount(); ++j)
      if (Banco(j).ID() == Id && Banco(j).ConnectionStatus() && Banco(j).Receive()) {
        try {
          nomes = ListaOuOrdem("", Banco(j), "I");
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
  return FReceiverTables.emplace(key, std::move(tabelas)).first->second;
}

}  // namespace replicador
