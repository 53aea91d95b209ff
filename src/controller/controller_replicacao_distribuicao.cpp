#include <algorithm>
#include <map>
#include <set>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/cache_order.h"
#include "controller/controller_etl.h"
#include "controller/controller_replicacao.h"
#include "controller/query_objects.h"
#include "controller/replication_sql.h"
#include "model/key_text.h"
#include "model/model_scripts.h"
#include "model/motivo_falha_conexao.h"
#include "model/refused_rows.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

using namespace query_objects;

// Keys per sender read: bound values must fit one message and one statement.
constexpr size_t kMaxChavesPorLeitura = 1000;
constexpr size_t kMaxChavesCompostas = 250;
constexpr size_t kMaxBytesPorLeitura = 32 * 1024;
// Databases asked for their catalogue at once.
constexpr size_t kCatalogosJuntos = 16;

bool ContemTabela(const std::vector<std::string>& tabelas, const std::string& tabela) {
  for (const std::string& t : tabelas)
    if (EqualsIgnoreCase(t, tabela)) return true;
  return false;
}

std::string Seta(IModelConexao& S, IModelConexao& R) {
  return S.Descrition() + " -> " + R.Descrition();
}

template <typename Group>
std::vector<std::string> GuuidsDe(const std::vector<Group>& grupos, size_t begin, size_t end) {
  std::vector<std::string> guuids;
  for (size_t k = begin; k < end; ++k)
    guuids.insert(guuids.end(), grupos[k].guuids.begin(), grupos[k].guuids.end());
  return guuids;
}

size_t TamanhoDaParte(const std::vector<std::vector<std::string>>& keys) {
  if (keys.empty()) return 1;
  size_t largest = 1;
  for (const auto& key : keys) {
    size_t bytes = 0;
    for (const std::string& value : key) bytes += value.size() + 8;
    largest = std::max(largest, bytes);
  }
  const size_t cap = keys.front().size() == 1 ? kMaxChavesPorLeitura : kMaxChavesCompostas;
  return std::clamp<size_t>(kMaxBytesPorLeitura / largest, 1, std::min(cap, keys.size()));
}

}  // namespace

// ---------------------------------------------------------------- the step

// A configured list, or else the database's table order, read once per cycle (from the order
// file or the catalogue) however many pairs and tables ask.
std::vector<std::string> TControllerReplicacao::ListaOuOrdem(const std::string& Lista,
                                                             IModelConexao& Ordem,
                                                             const std::string& Acao) {
  if (!Lista.empty()) return SplitCommaList(Lista);
  return FMemory->TableOrder(Ordem.ID(), Acao, [&] { return Ordem.TableOrder(Acao); });
}

// Only pairs with rows in the cache, or whose receiver has scripts due, are visited: both are
// known from one read each, however many databases the register holds.
void TControllerReplicacao::DistribuirAlteracoes(int Limit, bool Sequencer) {
  if (Banco(0).ConnectionStatus()) {
    ReadPending();
    if (!Sequencer) FMemory->ReceiversWithScripts = ReceptoresComScripts(Entry(0));
  }
  std::vector<std::pair<int, int>> pares;
  for (int i = 1; i < BancoCount(); ++i) {
    const IModelConexaoPtr& S = Entry(i);
    if (!S->ConnectionStatus()) continue;
    if (!Banco(0).ConnectionStatus()) {
      ReportLost("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE", Banco(0).MotivoDaFalha());
      continue;
    }
    if (!S->Send()) continue;
    for (int j = 1; j < BancoCount(); ++j) {
      const IModelConexaoPtr& R = Entry(j);
      if (j == i || !R->Receive()) continue;
      if (PendenteNoPar(S, R) || FMemory->ReceiversWithScripts.contains(R->ID()))
        pares.emplace_back(i, j);
    }
  }
  LerCatalogos(pares);
  // Sequential mode keeps to one pair at a time, in register order.
  if (Sequencer) {
    for (const auto& [i, j] : pares)
      if (Entry(i)->Send() && Entry(j)->Receive()) ReplicarPar(i, j, Limit, true);
  } else {
    ReplicarJuntos(pares, Limit);
  }
  if (Banco(0).ConnectionStatus()) LimparOrfaos();
}

// The catalogue questions of every pair (its tables on its sender and on its receiver), asked of
// all databases side by side before the pairs start: a receiver's pairs run one after the
// other, and each would otherwise pay its sender's link for them on the way.
void TControllerReplicacao::LerCatalogos(const std::vector<std::pair<int, int>>& Pares) {
  std::map<int, std::set<std::string>> tabelas;  // register position -> cache table names
  for (const auto& [i, j] : Pares) {
    const auto pendentes = FMemory->Pending.find({Entry(i)->ID(), Entry(j)->ID()});
    if (pendentes == FMemory->Pending.end()) continue;
    tabelas[i].insert(pendentes->second.begin(), pendentes->second.end());
    tabelas[j].insert(pendentes->second.begin(), pendentes->second.end());
  }
  const std::vector<std::pair<int, std::set<std::string>>> bancos(tabelas.begin(), tabelas.end());
  SideBySide(bancos.size(), kCatalogosJuntos, [&](size_t k) {
    IModelConexao& banco = Banco(bancos[k].first);
    if (!banco.ConnectionStatus()) return;
    TCatalogue catalogo(banco, FMemory->Catalogue(banco.ID()));
    try {
      for (const std::string& tabela : bancos[k].second)
        if (const std::optional<std::string> nome = catalogo.Table(tabela)) catalogo.Info(*nome);
    } catch (const std::exception&) {
      // The pair that needs the answer asks again and reports what fails.
    }
  });
}

// One request walks the cache's pair index from one (receiver, sender, table) to the next, so it
// costs one index look-up per distinct triple, not a read of every row.
void TControllerReplicacao::ReadPending() {
  // Sent untouched: the block's own :R, :S and :T are no parameters of ours.
  IModelQuery& walk = Banco(0).Query(kProbePar).OpenSQL(replication_sql::kPendingPairTables);
  TCycleMemory::PendingTables pending;
  for (; !walk.Eof(); walk.Next())
    pending[{static_cast<int>(walk.FieldByName("IDBANCO").AsInteger()),
             static_cast<int>(walk.FieldByName("IDRECEIVER").AsInteger())}]
        .insert(TrimRight(walk.FieldByName("TABELA").AsString()));
  walk.Close();
  FMemory->Pending = std::move(pending);
}

void TControllerReplicacao::ReplicarPar(int i, int j, int Limit, bool Sequencer) {
  const IModelConexaoPtr& S = Entry(i);
  const IModelConexaoPtr& R = Entry(j);
  pair_.ExclusoesLidas.clear();
  try {
    if (Sequencer) {
      ReplicarSequencial(S, R);
    } else {
      if (FMemory->ReceiversWithScripts.contains(R->ID())) ExecutarScripts(R);
      if (!PendenteNoPar(S, R)) return;
      ReplicarLotes(S, R, Limit);
    }
    ReplicarExclusoes(S, R, Limit);
    // A database lost on the way is not asked for its table order again in this cycle.
    if (S->Send() && R->Receive()) RemoverTabelasNaoRecebidas(i, j);
  } catch (const std::exception& e) {
    FalhaNoPar(S, R, "", "", e, false);
  }
}

bool TControllerReplicacao::PendenteNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R) {
  return FMemory->Pending.contains({S->ID(), R->ID()});
}

// A configured name stands in the cache as the sender's catalogue spells it, which is the name
// itself or, unquoted, upper-cased.
bool TControllerReplicacao::TabelaPendente(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                           const std::string& Tabela) const {
  const auto pair = FMemory->Pending.find({S->ID(), R->ID()});
  if (pair == FMemory->Pending.end()) return false;
  const std::string nome = TrimRight(Trim(Tabela));
  return pair->second.contains(nome) || pair->second.contains(ToUpper(nome));
}

void TControllerReplicacao::ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                          int Limit) {
  for (const std::string& tabela : ListaOuOrdem(R->TableReceive(), *R, "I")) {
    if (!S->Send() || !R->Receive()) return;
    if (Trim(tabela).empty() || !TabelaPendente(S, R, tabela)) continue;
    ReplicarTabela(tabela, S, R, Limit);
  }
}

// One read of what the pair has pending for the table (inserts, updates and deletes, at most
// Limit rows). Per key the latest change decides: inserts and updates are applied here, in
// parts, each part read afresh from the sender and written in one receiver transaction;
// deletes are kept for the delete pass, which runs in delete order.
void TControllerReplicacao::ReplicarTabela(const std::string& Table, const IModelConexaoPtr& S,
                                           const IModelConexaoPtr& R, int Limit) {
  // The cache names a table as the sender's catalogue does; a configured name the sender
  // does not know matters (and is reported) only when rows are pending under it.
  const std::optional<std::string> origem = Catalogo(*S).Table(Table);
  const std::vector<CacheRow> rows =
      LerPendentes(S, R, origem.value_or(Table), Limit, false, kLeituraPendentes);
  if (rows.empty()) return;
  const std::optional<std::string> tabela = TabelaNoBanco(*S, Table);
  if (!tabela) return;
  std::vector<KeyRows> grupos = AgruparPorChave(rows, S, Catalogo(*S).Info(*tabela));
  ResolverConflitos(S, R, *tabela, grupos);
  std::vector<KeyRows> upserts;
  std::vector<KeyRows>& exclusoes = pair_.ExclusoesLidas[*tabela];
  // Fewer rows than asked for means the read saw every pending delete of the table.
  const bool completo = rows.size() < static_cast<size_t>(Limit);
  if (!completo) FMemory->Outcome.PendingLeft();
  if (!completo) pair_.ExclusoesLidas.erase(*tabela);
  size_t total = 0;
  for (KeyRows& grupo : grupos) {
    if (grupo.acao != "D") {
      total += grupo.guuids.size();
      upserts.push_back(std::move(grupo));
    } else if (completo) {
      exclusoes.push_back(std::move(grupo));
    }
  }
  if (upserts.empty()) return;
  if (!S->ConnectionStatus() || !R->ConnectionStatus()) return;

  if (FLog)
    FLog("REPLICANDO " + Seta(*S, *R) + " | " + std::to_string(total) +
         " REGISTRO(S) DA TABELA: " + Table);
  const std::optional<std::string> destino = TabelaNoBanco(*R, Table);
  const std::optional<std::vector<std::string>> colunas = Colunas(*S, *tabela);
  if (!destino || !colunas) return;

  TKeyedRows pedido;
  pedido.Table = *tabela;
  pedido.Columns = *colunas;
  pedido.ProviderKey = Catalogo(*S).Info(*tabela).PrimaryKey;
  pedido.DestinationKey = Catalogo(*R).Info(*destino).PrimaryKey;
  std::vector<std::vector<std::string>> chaves;
  for (const KeyRows& grupo : upserts) chaves.push_back(grupo.valores);
  pedido.PartSize = TamanhoDaParte(chaves);

  pedido.Keys = std::move(chaves);
  // Each part written on the receiver leaves the cache at once, so a failure later on repeats
  // only what was not written.
  size_t feitas = 0;
  pedido.PartDone = [&](size_t begin, size_t end) {
    ApagarDoCache(GuuidsDe(upserts, begin, end));
    feitas = end;
  };
  // A refused row stays cached alone and is tried again next cycle; rows that depend on it
  // are refused by the receiver in turn.
  pedido.RowRefused = [&](size_t k, const std::exception& e) {
    FalhaNoPar(S, R, Table, upserts[k].registros, e, true, TFailureKind::RefusedRow);
  };
  try {
    TControllerETL::New()->NewETL(S, R)->InjectBankId(FInjectBankId).Log(FLog).ExecutaETL(pedido);
  } catch (const std::exception& e) {
    // Nothing that names a row (a lost database, a lock): the rest of the table waits.
    FalhaNoPar(S, R, Table, upserts[std::min(feitas, upserts.size() - 1)].registros, e, true);
  }
}

void TControllerReplicacao::ReplicarSequencial(const IModelConexaoPtr& S,
                                               const IModelConexaoPtr& R) {
  try {
    const std::vector<std::string> aceitas = ListaOuOrdem(R->TableReceive(), *S, "I");
    IModelQuery& cache = Banco(0).Query(kLeituraPendentes);
    Preparar(cache,
             "SELECT REGISTROS, GUUID, ACAO, TABELA, SEQUENCIA, DATAINCLUSAO FROM REPLICACAO "
             "WHERE IDRECEIVER = :R AND IDBANCO = :S ORDER BY SEQUENCIA, DATAINCLUSAO");
    cache.Params()[0].SetValue(Value::Integer(R->ID()));
    cache.Params()[1].SetValue(Value::Integer(S->ID()));
    cache.Open();
    std::vector<std::pair<std::string, CacheRow>> rows;
    for (; !cache.Eof(); cache.Next()) {
      CacheRow row{cache.FieldByName("GUUID").AsString(), cache.FieldByName("REGISTROS").AsString(),
                   Trim(cache.FieldByName("ACAO").AsString()), std::nullopt,
                   cache.FieldByName("DATAINCLUSAO")};
      rows.emplace_back(TrimRight(cache.FieldByName("TABELA").AsString()), std::move(row));
    }
    cache.Close();
    // Conflicts are decided per table over all of the pair's keys before any row is applied;
    // rows of keys the sender lost have left the cache by then.
    std::set<std::string> aplicaveis;
    {
      std::map<std::string, std::vector<CacheRow>> porTabela;
      for (const auto& [tabela, row] : rows) porTabela[tabela].push_back(row);
      for (const auto& [tabela, linhas] : porTabela) {
        if (!ContemTabela(aceitas, tabela)) continue;
        const std::optional<std::string> origem = TabelaNoBanco(*S, tabela);
        if (!origem) continue;
        std::vector<KeyRows> grupos = AgruparPorChave(linhas, S, Catalogo(*S).Info(*origem));
        ResolverConflitos(S, R, *origem, grupos);
        for (const KeyRows& grupo : grupos)
          aplicaveis.insert(grupo.guuids.begin(), grupo.guuids.end());
      }
    }
    // Keys with a refused change: their later changes wait behind it, in order.
    std::set<std::pair<std::string, std::vector<std::string>>> retidas;
    for (const auto& [tabela, row] : rows) {
      if (!S->ConnectionStatus() || !R->ConnectionStatus()) continue;
      if (aceitas.empty()) throw Error("Não foram configuradas tabelas para replicação");
      if (ContemTabela(aceitas, tabela)) {
        const std::optional<std::string> origem = TabelaNoBanco(*S, tabela);
        const std::optional<std::string> destino = TabelaNoBanco(*R, tabela);
        if (!origem || !destino) continue;  // warned; the row waits
        if (!aplicaveis.contains(row.guuid)) continue;  // kept aside, or lost a conflict
        const std::vector<KeyRows> grupo = AgruparPorChave({row}, S, Catalogo(*S).Info(*origem));
        if (grupo.empty()) continue;
        const auto chave = std::make_pair(tabela, grupo[0].valores);
        if (retidas.contains(chave)) continue;
        bool recusada = false;
        auto recusar = [&](const std::exception& e) {
          FalhaNoPar(S, R, tabela, row.registros, e, true, TFailureKind::RefusedRow);
          retidas.insert(chave);
          recusada = true;
        };
        if (row.acao != "D") {
          MsgLog("REPLICANDO " + Seta(*S, *R) + " |  REGISTRO(S) DA TABELA: " + tabela);
          const std::optional<std::vector<std::string>> colunas = Colunas(*S, *origem);
          if (!colunas) continue;
          TKeyedRows pedido;
          pedido.Table = *origem;
          pedido.Columns = *colunas;
          pedido.ProviderKey = Catalogo(*S).Info(*origem).PrimaryKey;
          pedido.DestinationKey = Catalogo(*R).Info(*destino).PrimaryKey;
          pedido.Keys = {grupo[0].valores};
          pedido.RowRefused = [&](size_t, const std::exception& e) { recusar(e); };
          FControllerETL->NewETL(S, R)->ExecutaETL(pedido);
        } else {
          IModelQuery& apaga = R->Query(kExclusaoChave);
          Preparar(apaga, "DELETE FROM " + QuoteIdentifier(*destino) +
                              BoundKeySelection(Catalogo(*R).Info(*destino).PrimaryKey, 1));
          BindKeys(apaga.Params(), {grupo[0].valores}, 0, 1, 1);
          try {
            apaga.Execute(1);
          } catch (const std::exception& e) {
            if (!IsRowRefusal(e)) throw;
            recusar(e);
          }
        }
        if (recusada) continue;
      }
      ApagarDoCache({row.guuid});
    }
  } catch (const std::exception& e) {
    if (!Banco(0).ConnectionStatus()) throw;
    ReportFailure(TFailureKind::PairFailure, std::string("ERROR: ") + e.what(), KindOf(e));
    VerificarConexoes(S, R);
  }
}

// Deletes of the pair, table by table in the sender's delete order: those the insert pass
// already read and decided, otherwise one read of the table's pending deletes.
void TControllerReplicacao::ReplicarExclusoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                              int Limit) {
  for (const std::string& t : ListaOuOrdem(S->TableSend(), *S, "D")) {
    if (!S->Send() || !R->Receive()) return;
    if (Trim(t).empty() || !TabelaPendente(S, R, t)) continue;
    std::string primeira;
    try {
      const std::optional<std::string> origem = Catalogo(*S).Table(t);
      std::vector<KeyRows> grupos;
      if (const auto lidas = pair_.ExclusoesLidas.find(origem.value_or(t));
          lidas != pair_.ExclusoesLidas.end()) {
        grupos = std::move(lidas->second);
        pair_.ExclusoesLidas.erase(lidas);
      } else {
        const std::vector<CacheRow> rows =
            LerPendentes(S, R, origem.value_or(t), Limit, true, kLeituraPendentes);
        if (rows.empty()) continue;
        if (!TabelaNoBanco(*S, t)) continue;
        grupos = AgruparPorChave(rows, S, Catalogo(*S).Info(*origem));
        ResolverConflitos(S, R, *origem, grupos);
      }
      const std::string* tabela = &*origem;
      if (grupos.empty()) continue;
      // Deletes that cannot be applied now stay cached for a later cycle.
      if (!S->ConnectionStatus() || !R->ConnectionStatus()) continue;
      primeira = grupos.front().registros;
      if (ContemTabela(ListaOuOrdem(R->TableReceive(), *S, "D"), t)) {
        MsgLog("REPLICANDO " + Seta(*S, *R) + " | (DELETE) TABELA: " + t);
        const std::optional<std::string> destino = TabelaNoBanco(*R, t);
        if (!destino) continue;
        const std::vector<std::string>& chave = Catalogo(*R).Info(*destino).PrimaryKey;
        if (chave != Catalogo(*S).Info(*tabela).PrimaryKey)
          throw Error("A chave primária da tabela difere entre os bancos");
        IModelQuery& apaga = R->Query(kExclusaoChave);
        Preparar(apaga, "DELETE FROM " + QuoteIdentifier(*destino) + BoundKeySelection(chave, 1));
        const TRefusalSplit exclusao{
            [&](size_t begin, size_t end) {
              apaga.Params().SetArraySize(end - begin);
              for (size_t k = begin; k < end; ++k)
                for (size_t c = 0; c < chave.size(); ++c)
                  apaga.Params()[c].SetValue(k - begin, Value::Text(grupos[k].valores[c]));
              TScopedTransaction transaction(*R);
              apaga.Execute(end - begin);
              transaction.Commit();
            },
            [&](size_t begin, size_t end) { ApagarDoCache(GuuidsDe(grupos, begin, end)); },
            [&](size_t k, const std::exception& e) {
              FalhaNoPar(S, R, t, grupos[k].registros, e, true, TFailureKind::RefusedRow);
            }};
        try {
          exclusao.Write(0, grupos.size());
        } catch (const std::exception& e) {
          if (!IsRowRefusal(e)) throw;
          SplitRefusedWrite(exclusao, 0, grupos.size(), e);
          continue;
        }
      }
      ApagarDoCache(GuuidsDe(grupos, 0, grupos.size()));
    } catch (const std::exception& e) {
      FalhaNoPar(S, R, t, primeira, e, true);
    }
  }
}

// Rows for databases that take no more changes, and the collection's rows still waiting for
// their receivers, walked receiver by receiver along the pair index.
void TControllerReplicacao::LimparOrfaos() {
  Banco(0).Query(1).ExecuteSQL(replication_sql::kClearOrphanedCacheRows);
}

// ---------------------------------------------------------------- cache rows

std::vector<TControllerReplicacao::CacheRow> TControllerReplicacao::LerPendentes(
    const IModelConexaoPtr& S, const IModelConexaoPtr& R, const std::string& Tabela, int Limit,
    bool SoExclusoes, int Objeto) {
  IModelQuery& query = Banco(0).Query(Objeto);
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
    const Value& sequencia = query.FieldByName("SEQUENCIA");
    rows.push_back({query.FieldByName("GUUID").AsString(),
                    query.FieldByName("REGISTROS").AsString(),
                    Trim(query.FieldByName("ACAO").AsString()),
                    sequencia.IsNull() ? std::nullopt : std::optional(sequencia.AsInteger()),
                    query.FieldByName("DATAINCLUSAO")});
  }
  query.Close();
  return rows;
}

std::vector<TControllerReplicacao::KeyRows> TControllerReplicacao::AgruparPorChave(
    const std::vector<CacheRow>& Rows, const IModelConexaoPtr& S, const TTableInfo& Info) {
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
      Rejeitar(row, S, Info.Name, motivo);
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
void TControllerReplicacao::Rejeitar(const CacheRow& Row, const IModelConexaoPtr& S,
                                     const std::string& Tabela, const std::string& Motivo) {
  ReportFailure(TFailureKind::InvalidKey,
                "ERROR: CHAVE INVÁLIDA IGNORADA | BANCO: " + S->Descrition() +
                    " | TABELA: " + Tabela + " | GUUID: " + Row.guuid + " (" + Motivo + ")");
  IModelConexao& local = Banco(0);
  IModelQuery& move = local.Query(kRejeita);
  TScopedTransaction transaction(local);
  Preparar(move,
           "INSERT INTO REPLICACAO_REJEITADA (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
           "DATAINCLUSAO, GUUID, SEQUENCIA, MOTIVO, DATAREJEICAO) SELECT IDBANCO, IDRECEIVER, "
           "REGISTROS, TABELA, ACAO, DATAINCLUSAO, GUUID, SEQUENCIA, :MOTIVO, CURRENT_TIMESTAMP "
           "FROM REPLICACAO WHERE GUUID = :GUUID");
  move.Params()[0].SetValue(Value::Text(Motivo.substr(0, 1024)));
  move.Params()[1].SetValue(Value::Text(Row.guuid));
  move.Execute(1);
  Preparar(move, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
  move.Params()[0].SetValue(Value::Text(Row.guuid));
  move.Execute(1);
  transaction.Commit();
}

void TControllerReplicacao::ApagarDoCache(const std::vector<std::string>& Guuids) {
  if (Guuids.empty()) return;
  IModelQuery& apaga = Banco(0).Query(kApagaCache);
  Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
  apaga.Params().SetArraySize(Guuids.size());
  for (size_t k = 0; k < Guuids.size(); ++k) apaga.Params()[0].SetValue(k, Value::Text(Guuids[k]));
  apaga.Execute(Guuids.size());
}

// ---------------------------------------------------------------- failures

void TControllerReplicacao::FalhaNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                       const std::string& Tabela, const std::string& Chave,
                                       const std::exception& Error, bool Mail, TFailureKind Kind) {
  const std::string mensagem = Error.what();
  // Without the replicator database nothing else can move: the cycle's handler reports it,
  // by the error's kind.
  if (!Banco(0).ConnectionStatus()) {
    if (const auto* db = dynamic_cast<const DbError*>(&Error)) throw *db;
    throw replicador::Error(mensagem);
  }
  std::string texto = Seta(*S, *R);
  if (!Tabela.empty()) texto += " | TABELA: " + Tabela;
  if (!Chave.empty()) texto += " | CHAVE: " + Chave;
  texto += " | " + mensagem;
  ReportFailure(Kind, "ERROR: " + texto, KindOf(Error));
  if (Mail) {
    try {
      // Keyed by the message, not the key: rows refused for one reason make one mail.
      if (FAvisosDeErro)
        FAvisosDeErro->Avisar(Seta(*S, *R) + "|" + Tabela + "|" + mensagem, "Erro: " + texto);
    } catch (const std::exception& e) {
      ReportFailure(TFailureKind::MailFailure, std::string("Erro ao enviar email: ") + e.what());
    }
  }
  VerificarConexoes(S, R);
}

// Once per cycle, whichever thread's attachment found it lost.
void TControllerReplicacao::BancoPerdido(const std::string& Descricao, const std::string& Motivo) {
  const std::string linha = "-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE";
  if (!FMemory->First(linha)) return;
  ReportLost(linha, Motivo);
}

void TControllerReplicacao::VerificarConexoes(const IModelConexaoPtr& S,
                                              const IModelConexaoPtr& R) {
  for (const IModelConexaoPtr& banco : {S, R}) {
    if (banco->ConnectionStatus() || (!banco->Send() && !banco->Receive())) continue;
    banco->Send(false).Receive(false);
    BancoPerdido(banco->Descrition(), banco->MotivoDaFalha());
  }
}

}  // namespace replicador
