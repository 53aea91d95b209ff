/*
 * Replays the pending changes of one sender on one receiver, one cached change at a time in
 * capture order. The pair's cache rows are first read into memory, then conflict resolution yields
 * the set of identifiers that may be applied, and a second pass copies or deletes each such row on
 * the receiver. That pass takes a change out of the cache only after its copy or delete ended
 * without a refusal, so a skipped one is still there for another run.
 */
#include <map>
#include <set>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"
#include "model/key_text.h"
#include "model/refused_rows.h"

namespace replicador {

using namespace query_objects;

void TPairTransfer::ReplicarSequencial(const IModelConexaoPtr& S, const IModelConexaoPtr& R) {
  try {
    const std::vector<std::string> aceitas = needs_.Memory.ListOrOrder(R->TableReceive(), *S, "I");
    IModelQuery& cache = Replicador().Query(kLeituraPendentes);
    // Firebird sorts nulls first in ascending order, so rows without a SEQUENCIA come before
    // numbered ones and are ordered among themselves by DATAINCLUSAO.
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
      // Appending in reading order keeps each table's changes in capture order.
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
      // Raised inside the loop, so an empty table list is an error only when changes are pending.
      if (aceitas.empty()) throw Error("Não foram configuradas tabelas para replicação");
      if (ContemTabela(aceitas, tabela)) {
        const std::optional<std::string> origem = TabelaNoBanco(*S, tabela);
        const std::optional<std::string> destino = TabelaNoBanco(*R, tabela);
        if (!origem || !destino) continue;              // warned; the row waits
        if (!aplicaveis.contains(row.guuid)) continue;  // kept aside, or lost a conflict
        const std::vector<KeyRows> grupo = AgruparPorChave({row}, S, Catalogo(*S).Info(*origem));
        if (grupo.empty()) continue;
        // If an update of key 7 numbered 10 is refused, the delete of key 7 numbered 12 meets this
        // entry and waits too. Applied ahead, it would be followed by the older update on a later
        // run.
        const auto chave = std::make_pair(tabela, grupo[0].valores);
        if (retidas.contains(chave)) continue;
        bool recusada = false;
        auto recusar = [&](const std::exception& e) {
          FalhaNoPar(S, R, tabela, row.registros, e, true, TFailureKind::RefusedRow);
          retidas.insert(chave);
          recusada = true;
        };
        // The request carries the key and columns but no values: the cache holds only the key
        // text, so inserts and updates take the same path.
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
          // The callback refers to locals of this iteration, so it must not be called after the
          // iteration ends.
          pedido.RowRefused = [&](size_t, const std::exception& e) { recusar(e); };
          needs_.SequentialETL.NewETL(S, R)->ExecutaETL(pedido);
        } else {
          IModelQuery& apaga = R->Query(kExclusaoChave);
          // Key values are bound apart from the text, so consecutive deletes on one table reuse
          // the prepared statement.
          Preparar(apaga, "DELETE FROM " + QuoteIdentifier(*destino) +
                              BoundKeySelection(Catalogo(*R).Info(*destino).PrimaryKey, 1));
          BindKeys(apaga.Params(), {grupo[0].valores}, 0, 1, 1);
          try {
            apaga.Execute(1);
          } catch (const std::exception& e) {
            // Any other failure leaves the loop and stops the whole pair, with the remaining rows
            // still cached.
            if (!IsRowRefusal(e)) throw;
            recusar(e);
          }
        }
        if (recusada) continue;
      }
      // A DELETE that matches no row is no error in SQL, so a change whose row is already gone is
      // cleared here as well.
      ApagarDoCache({row.guuid});
    }
  } catch (const std::exception& e) {
    // Without the replicator's own database the problem is not this pair's, so the caller gets it;
    // otherwise it is reported and ends here.
    if (!Replicador().ConnectionStatus()) throw;
    ReportFailure(TFailureKind::PairFailure, std::string("ERROR: ") + e.what(), KindOf(e));
    VerificarConexoes(S, R);
  }
}

}  // namespace replicador
