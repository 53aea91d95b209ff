#include <set>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_etl.h"
#include "controller/controller_replicacao.h"
#include "controller/sql_chunks.h"

namespace replicador {
namespace {

struct CacheRow {
  std::string registros;
  std::string guuid;
};

std::vector<std::string> ListaOuOrdem(const std::string& lista, IModelConexao& ordem,
                                      const std::string& acao) {
  if (lista.empty()) return ordem.TableOrder(acao);
  return SplitCommaList(lista);
}

bool ContemTabela(const std::vector<std::string>& tabelas, const std::string& tabela) {
  for (const std::string& t : tabelas)
    if (EqualsIgnoreCase(t, tabela)) return true;
  return false;
}

std::string Par(IModelConexao& S, IModelConexao& R) {
  return " AND IDRECEIVER = " + std::to_string(R.ID()) + " AND IDBANCO = " + std::to_string(S.ID());
}

// Reads the key texts and identifiers of the cache rows that the statement selects, one row
// at a time, so that key values holding commas (or anything else) survive intact.
std::vector<CacheRow> LerCache(IModelQuery& query, const std::string& sql) {
  query.OpenSQL(sql);
  std::vector<CacheRow> rows;
  rows.reserve(static_cast<size_t>(query.RecordCount()));
  for (; !query.Eof(); query.Next())
    rows.push_back(
        {query.FieldByName("REGISTROS").AsString(), query.FieldByName("GUUID").AsString()});
  return rows;
}

// Cuts the rows into parts whose key condition and identifier list each stay within the
// server's limits for one statement.
std::vector<std::pair<size_t, size_t>> Partes(const std::vector<CacheRow>& rows) {
  std::vector<size_t> sizes;
  sizes.reserve(rows.size());
  for (const CacheRow& row : rows)
    sizes.push_back(std::max(row.registros.size() + 6, row.guuid.size() + 4));
  return ChunkRanges(sizes);
}

// The distinct key texts of rows [begin, end), in first-seen order.
std::vector<std::string> Chaves(const std::vector<CacheRow>& rows, size_t begin, size_t end) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (size_t i = begin; i < end; ++i)
    if (seen.insert(rows[i].registros).second) keys.push_back(rows[i].registros);
  return keys;
}

}  // namespace

bool TControllerReplicacao::ExisteNoCache(const std::string& Condition) {
  return Banco(0)
             .Query(2)
             .OpenSQL(
                 "SELECT 1 AS EXISTE FROM rdb$database WHERE EXISTS(SELECT * FROM "
                 "replicacao WHERE " +
                 Condition)
             .FieldByName("EXISTE")
             .AsInteger() > 0;
}

void TControllerReplicacao::DistribuirAlteracoes(int Limit, bool Sequencer) {
  for (int i = 1; i < BancoCount(); ++i) {
    const IModelConexaoPtr& S = Entry(i);
    if (!S->ConnectionStatus()) continue;
    if (!Banco(0).ConnectionStatus()) {
      MsgLog("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE");
      continue;
    }
    if (!S->Send()) continue;
    for (int j = 1; j < BancoCount(); ++j) {
      const IModelConexaoPtr& R = Entry(j);
      if (j == i || !R->Receive()) continue;
      if (Sequencer)
        ReplicarSequencial(S, R);
      else
        ReplicarLotes(S, R, Limit);
      ReplicarExclusoes(S, R);
      RemoverTabelasNaoRecebidas(i, j);
    }
  }
  if (Banco(0).ConnectionStatus()) {
    Banco(0).Query(1).ExecuteSQL(
        "delete from replicacao where idreceiver not in (SELECT ID FROM bancos WHERE RECEBER = "
        "1)");
    Banco(0).Query(2).ExecuteSQL("delete from replicacao where idreceiver = 0");
  }
}

void TControllerReplicacao::ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                          int Limit) {
  ExecutarScripts(R);
  if (!ExisteNoCache("ACAO IN ('I', 'U'))")) return;
  for (const std::string& tabela : ListaOuOrdem(R->TableReceive(), *R, "I"))
    ReplicarTabela(tabela, Banco(0), S, R, Limit, FLog);
}

void TControllerReplicacao::ReplicarTabela(const std::string& Table, IModelConexao& Local,
                                           const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                           int Limit, const TEvLog& LogCallback) {
  if (!ExisteNoCache("tabela = " + QuotedStr(Table) + ") ")) return;
  // The pair's pending inserts and updates of the table, at most Limit of them, read row by
  // row (the server's LIST would join the key texts with commas that key values may hold).
  const std::vector<CacheRow> rows = LerCache(
      Local.Query(1), std::string(" SELECT ") + " FIRST " + std::to_string(Limit) + " REGISTROS, " +
                          " TABELA, " + " GUUID " + " FROM " + " REPLICACAO " + " WHERE " +
                          " ACAO IN ('I', 'U') AND " + " TABELA = " + QuotedStr(Table) + " AND " +
                          " IDRECEIVER = " + std::to_string(R->ID()) + " AND " +
                          " IDBANCO = " + std::to_string(S->ID()));
  if (rows.empty() || !S->ConnectionStatus() || !R->ConnectionStatus()) return;

  if (LogCallback)
    LogCallback("REPLICANDO " + S->Descrition() + " -> " + R->Descrition() + " | " +
                std::to_string(rows.size()) + " REGISTRO(S) DA TABELA: " + Table);
  const std::string campos = BuscarCampos(*S, Table);
  // Each part is read, written in one receiver transaction and then removed from the cache,
  // so a failing part leaves its own rows (and those after it) cached for the next cycle.
  for (const auto& [begin, end] : Partes(rows)) {
    TControllerETL::New()
        ->NewETL(S, R)
        ->InjectBankId(FInjectBankId)
        .Log(FLog)
        .EmailErro(FEmailErro)
        .ExecutaETL(campos, Table, KeySelection(Chaves(rows, begin, end)), "", "", false, "");
    std::vector<std::string> guuids;
    for (size_t k = begin; k < end; ++k) guuids.push_back(rows[k].guuid);
    Local.Query(Local.QueryCount())
        .ExecuteSQL("DELETE FROM REPLICACAO WHERE ACAO IN ('I', 'U') AND  TABELA = " +
                    QuotedStr(Table) + Par(*S, *R) + " AND " + GuuidSelection(guuids));
  }
}

void TControllerReplicacao::ReplicarSequencial(const IModelConexaoPtr& S,
                                               const IModelConexaoPtr& R) {
  try {
    if (!ExisteNoCache("ACAO IN ('I', 'U', 'D'))")) return;
    const std::vector<std::string> aceitas = ListaOuOrdem(R->TableReceive(), *S, "I");
    IModelQuery& cache = Banco(0).Query(1).OpenSQL(
        " SELECT REGISTROS, GUUID, ACAO, TABELA FROM REPLICACAO WHERE  IDRECEIVER = " +
        std::to_string(R->ID()) + " AND IDBANCO = " + std::to_string(S->ID()));
    for (; !cache.Eof(); cache.Next()) {
      if (!S->ConnectionStatus() || !R->ConnectionStatus()) continue;
      const std::string tabela = cache.FieldByName("TABELA").AsString();
      const std::string guuid = cache.FieldByName("GUUID").AsString();
      if (aceitas.empty()) throw Error("Não foram configuradas tabelas para replicação");
      if (ContemTabela(aceitas, tabela)) {
        const std::string campos = BuscarCampos(*S, tabela);
        const std::string selecao = " WHERE " + cache.FieldByName("REGISTROS").AsString();
        if (Trim(cache.FieldByName("ACAO").AsString()) != "D") {
          MsgLog("REPLICANDO " + S->Descrition() + " -> " + R->Descrition() +
                 " |  REGISTRO(S) DA TABELA: " + tabela);
          FControllerETL->NewETL(S, R)->ExecutaETL(campos, tabela, selecao, "", "", false, "");
        } else {
          R->Query(1).ExecuteSQL("DELETE FROM " + tabela + selecao);
        }
      }
      Banco(0).Query(2).ExecuteSQL("DELETE FROM REPLICACAO WHERE GUUID = " + QuotedStr(guuid));
    }
  } catch (const std::exception& e) {
    MsgLog(std::string("ERROR: ") + e.what());
  }
}

void TControllerReplicacao::ReplicarExclusoes(const IModelConexaoPtr& S,
                                              const IModelConexaoPtr& R) {
  try {
    if (!ExisteNoCache("ACAO IN ('D'))")) return;
    for (const std::string& tabela : ListaOuOrdem(S->TableSend(), *S, "D")) {
      const std::vector<CacheRow> rows =
          LerCache(Banco(0).Query(1),
                   " SELECT REGISTROS, GUUID FROM REPLICACAO WHERE ACAO IN ('D') AND  TABELA = " +
                       QuotedStr(tabela) + Par(*S, *R));
      // Deletes that cannot be applied now stay cached for a later cycle.
      if (!S->ConnectionStatus() || !R->ConnectionStatus()) continue;
      if (!rows.empty() && ContemTabela(ListaOuOrdem(R->TableReceive(), *S, "D"), tabela)) {
        MsgLog("REPLICANDO " + S->Descrition() + " -> " + R->Descrition() +
               " | (DELETE) TABELA: " + tabela);
        for (const auto& [begin, end] : Partes(rows))
          R->Query(1).ExecuteSQL("DELETE FROM " + tabela + KeySelection(Chaves(rows, begin, end)));
      }
      Banco(0).Query(2).ExecuteSQL("DELETE FROM REPLICACAO WHERE ACAO IN ('D') AND  TABELA = " +
                                   QuotedStr(tabela) + Par(*S, *R));
    }
  } catch (const std::exception& e) {
    const std::string message = std::string("ERROR: ") + e.what();
    MsgLog(message);
    if (FEmailErro) FEmailErro(message);
  }
}

}  // namespace replicador
