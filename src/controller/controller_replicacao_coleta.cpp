#include <algorithm>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_replicacao.h"
#include "model/motivo_falha_conexao.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

// Query objects that keep their prepared statement for the whole cycle.
constexpr int kLeituraCaptura = 8;  // on the sender
constexpr int kApagaCaptura = 9;    // on the sender
constexpr int kInsereCache = 12;    // on the replicator database
constexpr int kReceptores = 13;     // on the replicator database
// Capture rows copied per transaction.
constexpr size_t kParteColeta = 5000;

const char* const kColunas[] = {"GUUID", "TABELA",       "REGISTROS",
                                "ACAO",  "DATAINCLUSAO", "SEQUENCIA"};

}  // namespace

void TControllerReplicacao::ColetarAlteracoes(int Limit) {
  NotificarGrafico("", 0, true);
  IModelQuery& total = Banco(0).Query(2).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value cache = total.FieldByName("TOTAL");
  MsgLog("REGISTROS EM CACHE NO REPLICADOR (" + cache.AsString() + " Registros Pendentes)");
  NotificarGrafico("REPLICADOR", static_cast<double>(cache.AsInteger()), false);

  FControllerETL = TControllerFactory::New()->NewControllerETL();

  for (int k = 1; k < BancoCount(); ++k) {
    IModelConexao& banco = Banco(k);
    const std::string& descricao = FDescricoes.at(static_cast<size_t>(k - 1));
    if (!banco.ConnectionStatus()) {
      MsgLog("-- ATENÇÃO -- BANCO " + ToUpper(descricao) + " ESTÁ FORA DA REDE");
      MsgLog(LinhaDoMotivo(banco.MotivoDaFalha()));
      continue;
    }
    if (!Banco(0).ConnectionStatus()) {
      MsgLog("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE");
      MsgLog(LinhaDoMotivo(Banco(0).MotivoDaFalha()));
      continue;
    }
    if (!banco.Send()) continue;
    // A sender that fails is reported and left for the next cycle; the others go on.
    try {
      ColetarBanco(Entry(k), descricao, Limit);
    } catch (const std::exception& e) {
      if (!Banco(0).ConnectionStatus()) throw;
      MsgLog("ERROR: " + ToUpper(descricao) + " | " + e.what());
      if (!banco.ConnectionStatus()) {
        banco.Send(false).Receive(false);
        MsgLog("-- ATENÇÃO -- BANCO " + ToUpper(descricao) + " ESTÁ FORA DA REDE");
        MsgLog(LinhaDoMotivo(MotivoDaFalhaDeConexao(e, 0, {})));
      }
    }
  }
}

// The oldest capture rows, in capture order (the sequence, whose index serves the read; rows of
// an earlier release were numbered oldest first when the structure was upgraded), read one by one,
// copied into the cache in that order in one transaction, and then deleted from the sender by their
// identifiers.
void TControllerReplicacao::ColetarBanco(const IModelConexaoPtr& SenderPtr,
                                         const std::string& Descricao, int Limit) {
  IModelConexao& Sender = *SenderPtr;
  IModelQuery& pendentes = Sender.Query(1).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value total = pendentes.FieldByName("TOTAL");
  NotificarGrafico(Descricao, static_cast<double>(total.AsInteger()), false);
  MsgLog("BUSCANDO REGISTROS NO BANCO: " + ToUpper(Descricao) + " (" + total.AsString() +
         " Registros Pendentes)");

  IModelQuery& probe = Sender.Query(2).OpenSQL(
      "SELECT 1 AS EXISTE FROM RDB$RELATIONS WHERE RDB$FLAGS=1 and RDB$RELATION_NAME=" +
      QuotedStr("REPLICACAO"));
  if (probe.FieldByName("EXISTE").AsInteger() == 0)
    throw Error("NÃO EXISTE A ESTRUTURA DE REPLICAÇÃO NO BANCO: " + Sender.Descrition());
  if (total.AsInteger() <= 0) return;

  IModelQuery& lote = Sender.Query(kLeituraCaptura);
  Preparar(lote, "SELECT FIRST " + std::to_string(Limit) +
                     " GUUID, TABELA, REGISTROS, ACAO, DATAINCLUSAO, SEQUENCIA FROM REPLICACAO "
                     "ORDER BY SEQUENCIA");
  lote.Open();
  std::vector<std::vector<Value>> rows;
  for (; !lote.Eof(); lote.Next()) {
    std::vector<Value>& row = rows.emplace_back();
    for (const char* coluna : kColunas) row.push_back(lote.FieldByName(coluna));
  }
  lote.Close();
  if (rows.empty()) return;
  if (rows.size() >= static_cast<size_t>(Limit)) FRestouPendente = true;

  // A large batch moves in parts, each copied in one transaction and then deleted from the
  // sender, so a failure repeats only its own part and the operator sees the progress.
  IModelConexao& local = Banco(0);
  IModelQuery& insere = local.Query(kInsereCache);
  IModelQuery& apaga = Sender.Query(kApagaCaptura);
  for (size_t begin = 0; begin < rows.size(); begin += kParteColeta) {
    const size_t n = std::min(kParteColeta, rows.size() - begin);
    {
      TScopedTransaction transaction(local);
      // Each change goes straight to every database that receives, as the cache trigger would
      // fan out a row of receiver 0, read in the same transaction; the receiver-0 rows would
      // only be written, indexed and deleted again by the end of the cycle.
      const std::vector<int64_t> receptores = Receptores(Sender.ID());
      Preparar(insere,
               "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, GUUID, TABELA, REGISTROS, ACAO, "
               "DATAINCLUSAO, SEQUENCIA) VALUES (" +
                   std::to_string(Sender.ID()) +
                   ", :IDRECEIVER, :GUUID, :TABELA, :REGISTROS, :ACAO, :DATAINCLUSAO, :SEQUENCIA)");
      TParams& params = insere.Params();
      const size_t total = n * receptores.size();
      params.SetArraySize(total);
      size_t linha = 0;
      for (size_t r = 0; r < n; ++r)
        for (int64_t receptor : receptores) {
          params[0].SetValue(linha, Value::Integer(receptor));
          for (size_t c = 0; c < rows[begin + r].size(); ++c)
            params[c + 1].SetValue(linha, rows[begin + r][c]);
          ++linha;
        }
      if (total > 0) insere.Execute(total);
      transaction.Commit();
    }

    Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
    apaga.Params().SetArraySize(n);
    for (size_t r = 0; r < n; ++r) apaga.Params()[0].SetValue(r, rows[begin + r][0]);
    apaga.Execute(n);
    if (rows.size() > kParteColeta)
      MsgLog("COLETADOS " + std::to_string(begin + n) + " DE " + std::to_string(rows.size()) +
             " REGISTROS DO BANCO " + ToUpper(Descricao));
  }
}

// The databases that take the changes of the sender: those the cache trigger would copy a
// receiver-0 row to.
std::vector<int64_t> TControllerReplicacao::Receptores(int Sender) {
  IModelQuery& query = Banco(0).Query(kReceptores);
  Preparar(query, "SELECT ID FROM BANCOS WHERE ID <> :ID AND RECEBER = 1 ORDER BY ID");
  query.Params()[0].SetValue(Value::Integer(Sender));
  query.Open();
  std::vector<int64_t> ids;
  for (; !query.Eof(); query.Next()) ids.push_back(query.FieldByName("ID").AsInteger());
  query.Close();
  return ids;
}

}  // namespace replicador
