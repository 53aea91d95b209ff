#include <algorithm>
#include <map>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/cache_order.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"
#include "model/key_text.h"
#include "model/model_log.h"
#include "model/scoped_transaction.h"

namespace replicador {

using namespace query_objects;

std::vector<TPairTransfer::CacheRow> TPairTransfer::LerPendentes(const IModelConexaoPtr& S,
                                                                 const IModelConexaoPtr& R,
                                                                 const std::string& Tabela,
                                                                 int Limit, bool SoExclusoes,
                                                                 int Objeto) {
  // Only reads: a read-only transaction never waits for the disk, where one of its own, even
  // writing nothing, would wait for its commit to be written.
  IModelQuery& query = Replicador().Query(Objeto).ReadsWithoutOwnTransaction(true);
  Preparar(query, std::string("SELECT ") +
                      (Limit > 0 ? "FIRST " + std::to_string(Limit) + " " : std::string()) +
                      "GUUID, REGISTROS, ACAO, SEQUENCIA, DATAINCLUSAO FROM REPLICACAO "
                      "WHERE IDRECEIVER = :R AND IDBANCO = :S AND TABELA = :T" +
                      (SoExclusoes ? " AND ACAO = 'D'" : ""));
  query.Params()[0].SetValue(Value::Integer(R->ID()));
  query.Params()[1].SetValue(Value::Integer(S->ID()));
  query.Params()[2].SetValue(Value::Text(Tabela));
  query.Open();
  std::vector<CacheRow> rows;
  rows.reserve(static_cast<size_t>(query.RecordCount()));
  for (; !query.Eof(); query.Next()) {
    // A row delivered earlier in the cycle is only waiting to leave the cache with the others:
    // read again (a pair put back and run anew, a delete pass after the table's writes) it
    // would be applied again, a delete after the insert that followed it.
    std::string guuid = query.FieldByName("GUUID").AsString();
    if (needs_.Memory.IsDelivered(guuid)) continue;
    const Value& sequencia = query.FieldByName("SEQUENCIA");
    rows.push_back({std::move(guuid), query.FieldByName("REGISTROS").AsString(),
                    Trim(query.FieldByName("ACAO").AsString()),
                    sequencia.IsNull() ? std::nullopt : std::optional(sequencia.AsInteger()),
                    query.FieldByName("DATAINCLUSAO")});
  }
  query.Close();
  return rows;
}

std::vector<TPairTransfer::CacheRow> TPairTransfer::PendentesDoPar(const IModelConexaoPtr& S,
                                                                   const IModelConexaoPtr& R,
                                                                   const std::string& Tabela,
                                                                   int Limit, bool SoExclusoes) {
  if (auto lidas = needs_.State.PendentesLidos.extract({Tabela, SoExclusoes}))
    return std::move(lidas.mapped());
  return LerPendentes(S, R, Tabela, Limit, SoExclusoes, kLeituraPendentes);
}

std::vector<TPairTransfer::KeyRows> TPairTransfer::AgruparPorChave(
    const std::vector<CacheRow>& Rows, const IModelConexaoPtr& S, const TTableInfo& Info,
    bool Rejeita) {
  std::map<std::vector<std::string>, size_t> index;
  std::vector<KeyRows> grupos;
  std::vector<const CacheRow*> ultimas;
  // Keys go in the order of their first change, so parents written before their children
  // come first and a failing part is named by the same first key every cycle.
  std::vector<const CacheRow*> ordem;
  for (const CacheRow& row : Rows) ordem.push_back(&row);
  std::stable_sort(ordem.begin(), ordem.end(),
                   [](const CacheRow* a, const CacheRow* b) { return Antes(*a, *b); });
  for (const CacheRow* linha : ordem) {
    const CacheRow& row = *linha;
    std::string motivo;
    std::optional<std::vector<std::string>> valores;
    if (const auto terms = ParseKeyText(row.registros, &motivo))
      valores = KeyValues(*terms, Info.PrimaryKey, &motivo);
    // A value the key column cannot hold would fail the whole part every cycle.
    for (size_t c = 0; valores && c < Info.KeyIsNumber.size(); ++c)
      if (Info.KeyIsNumber[c] && !IsExactNumberText((*valores)[c])) {
        motivo = "valor não numérico para a coluna " + Info.PrimaryKey[c];
        valores.reset();
      }
    if (!valores) {
      if (Rejeita) Rejeitar(row, S, Info.Name, motivo);
      continue;
    }
    const auto [it, novo] = index.emplace(*valores, grupos.size());
    if (novo) {
      grupos.push_back({std::move(*valores), row.registros, {}, row.acao, row.inclusao});
      ultimas.push_back(&row);
    }
    KeyRows& grupo = grupos[it->second];
    grupo.guuids.push_back(row.guuid);
    if (Antes(*ultimas[it->second], row)) {
      ultimas[it->second] = &row;
      grupo.acao = row.acao;
      grupo.registros = row.registros;
      grupo.inclusao = row.inclusao;
    }
  }
  return grupos;
}

// A key text that is not a key of the table is never run anywhere: the row moves to the
// operator's table with the reason, and replication goes on without it.
void TPairTransfer::Rejeitar(const CacheRow& Row, const IModelConexaoPtr& S,
                             const std::string& Tabela, const std::string& Motivo) {
  ReportFailure(TFailureKind::InvalidKey,
                "ERROR: CHAVE INVÁLIDA IGNORADA | BANCO: " + S->Descrition() +
                    " | TABELA: " + Tabela + " | GUUID: " + Row.guuid + " (" + Motivo + ")");
  MoverParaRejeitadas({Row.guuid}, Motivo);
}

void TPairTransfer::MoverParaRejeitadas(const std::vector<std::string>& Guuids,
                                        const std::string& Motivo) {
  IModelConexao& local = Replicador();
  IModelQuery& move = local.Query(kRejeita);
  TScopedTransaction transaction(local);
  for (const std::string& guuid : Guuids) {
    Preparar(move,
             "INSERT INTO REPLICACAO_REJEITADA (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
             "DATAINCLUSAO, GUUID, SEQUENCIA, MOTIVO, DATAREJEICAO) SELECT IDBANCO, IDRECEIVER, "
             "REGISTROS, TABELA, ACAO, DATAINCLUSAO, GUUID, SEQUENCIA, :MOTIVO, CURRENT_TIMESTAMP "
             "FROM REPLICACAO WHERE GUUID = :GUUID");
    move.Params()[0].SetValue(Value::Text(Motivo.substr(0, 1024)));
    move.Params()[1].SetValue(Value::Text(guuid));
    move.Execute(1);
    Preparar(move, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
    move.Params()[0].SetValue(Value::Text(guuid));
    move.Execute(1);
  }
  transaction.Commit();
}

namespace {

// Attempts of one write of the cache that meets another pair's transaction on the same rows.
constexpr int kTentativasNoCache = 3;

// Delivered cache rows held at most before they leave the cache at once (a few MB of GUUIDs).
constexpr size_t kEntreguesPorExclusao = 100000;

}  // namespace

// Two pairs may delete the same cache rows at once: a pair that withdraws a conflict's loser
// takes the loser's rows of the key for every receiver, while the loser's other pairs take out
// the parts they have written. The later delete waits for the earlier (at most the
// transaction's lock time-out) and fails once that commits, as a lock conflict or, inside the
// server's block, as "cannot update erased record"; run again, it finds the rows gone. An error
// that is not of the moment fails every attempt and is raised; a lost attachment at once.
void TPairTransfer::NoCache(const std::function<void()>& Escrita) {
  for (int tentativa = 1;; ++tentativa) {
    try {
      Escrita();
      return;
    } catch (const DbError& e) {
      if (e.connection_lost() || tentativa == kTentativasNoCache) throw;
    }
  }
}

void TPairTransfer::ApagarDoCache(const std::vector<std::string>& Guuids) {
  ApagarDoCacheJa(needs_.Memory.Delivered(Guuids, kEntreguesPorExclusao));
}

void TPairTransfer::ApagarEntregues() { ApagarDoCacheJa(needs_.Memory.TakeDelivered()); }

void TPairTransfer::ApagarDoCacheJa(const std::vector<std::string>& Guuids) {
  if (Guuids.empty()) return;
  try {
    NoCache([&] {
      IModelQuery& apaga = Replicador().Query(kApagaCache);
      Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
      apaga.Params().SetArraySize(Guuids.size());
      for (size_t k = 0; k < Guuids.size(); ++k)
        apaga.Params()[0].SetValue(k, Value::Text(Guuids[k]));
      apaga.Execute(Guuids.size());
    });
  } catch (const std::exception& e) {
    // What was written stays cached and is written again next cycle, which changes nothing;
    // rows another pair withdrew are gone by then.
    if (KindOf(e) != DbErrorKind::LockConflict) throw;
    GravarLog("Linhas do cache mantidas para o próximo ciclo: " + std::string(e.what()));
  }
}

// A configured name stands in the cache as the sender's catalogue spells it, which is the name
// itself or, unquoted, upper-cased.
bool TPairTransfer::TabelaPendente(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                   const std::string& Tabela) const {
  const auto pair = needs_.Memory.Facts().Pending.find({S->ID(), R->ID()});
  if (pair == needs_.Memory.Facts().Pending.end()) return false;
  const std::string nome = TrimRight(Trim(Tabela));
  return pair->second.contains(nome) || pair->second.contains(ToUpper(nome));
}

std::vector<std::string> TPairTransfer::GuuidsDe(const std::vector<KeyRows>& Grupos, size_t Begin,
                                                 size_t End) {
  std::vector<std::string> guuids;
  for (size_t k = Begin; k < End; ++k)
    guuids.insert(guuids.end(), Grupos[k].guuids.begin(), Grupos[k].guuids.end());
  return guuids;
}

}  // namespace replicador
