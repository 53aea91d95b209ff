/*
 * Applies the pending deletes of a sender to its receiver, one table at a time, and takes them out
 * of the cache once they are committed. Each table's deletes are grouped by key, cleared of
 * conflicts and sent as one batch; if the receiver refuses a row, the batch is split so that the
 * others still go through. An error in one table is reported by FalhaNoPar and the loop goes on to
 * the next.
 */
#include "common/error.h"
#include "common/sql_text.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"
#include "model/key_text.h"
#include "model/refused_rows.h"
#include "model/scoped_transaction.h"

namespace replicador {

using namespace query_objects;

// Deletes of the pair, table by table in the sender's delete order: those the insert pass
// already read and decided, otherwise one read of the table's pending deletes.
void TPairTransfer::ReplicarExclusoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                      int Limit) {
  for (const std::string& t : needs_.Memory.ListOrOrder(S->TableSend(), *S, "D")) {
    // Asked again for each table, because FalhaNoPar switches both flags off for a database it
    // finds lost.
    if (!S->Send() || !R->Receive()) return;
    if (Trim(t).empty() || !TabelaPendente(S, R, t)) continue;
    // Declared outside the try so that the handler can name the first key; it is still empty if
    // the failure came before the groups were known.
    std::string primeira;
    try {
      const std::optional<std::string> origem = Catalogo(*S).Table(t);
      std::vector<KeyRows> grupos;
      // These groups have already been through conflict resolution, so it is not repeated. They
      // are moved out and erased, so they are used once.
      if (const auto lidas = needs_.State.ExclusoesLidas.find(origem.value_or(t));
          lidas != needs_.State.ExclusoesLidas.end()) {
        grupos = std::move(lidas->second);
        needs_.State.ExclusoesLidas.erase(lidas);
      } else {
        const std::vector<CacheRow> rows = PendentesDoPar(S, R, origem.value_or(t), Limit, true);
        if (rows.empty()) continue;
        // Checked only after rows were found, so a missing table with nothing pending raises no
        // warning. Past this point origem holds a name.
        if (!TabelaNoBanco(*S, t)) continue;
        grupos = AgruparPorChave(rows, S, Catalogo(*S).Info(*origem));
        ResolverConflitos(S, R, *origem, grupos);
      }
      const std::string* tabela = &*origem;
      if (grupos.empty()) continue;
      // Deletes that cannot be applied now stay cached for a later cycle.
      if (!S->ConnectionStatus() || !R->ConnectionStatus()) continue;
      primeira = grupos.front().registros;
      // When the receiver does not take this table, nothing is written and control falls to the
      // last ApagarDoCache, which discards the deletes.
      if (ContemTabela(needs_.Memory.ListOrOrder(R->TableReceive(), *S, "D"), t)) {
        MsgLog("REPLICANDO " + Seta(*S, *R) + " | (DELETE) TABELA: " + t);
        const std::optional<std::string> destino = TabelaNoBanco(*R, t);
        if (!destino) continue;
        ExigirMesmaChave(*tabela, S, *destino, R);
        const std::vector<std::string>& chave = Catalogo(*R).Info(*destino).PrimaryKey;
        IModelQuery& apaga = R->Query(kExclusaoChave);
        Preparar(apaga, "DELETE FROM " + QuoteIdentifier(*destino) + BoundKeySelection(chave, 1));
        const TRefusalSplit exclusao{
            [&](size_t begin, size_t end) {
              apaga.Params().SetArraySize(end - begin);
              // Groups count from the start of the list but array slots from zero: for begin 4 and
              // end 6, groups 4 and 5 fill slots 0 and 1.
              for (size_t k = begin; k < end; ++k)
                for (size_t c = 0; c < chave.size(); ++c)
                  apaga.Params()[c].SetValue(k - begin, Value::Text(grupos[k].valores[c]));
              TScopedTransaction transaction(*R);
              apaga.Execute(end - begin);
              transaction.Commit();
            },
            [&](size_t begin, size_t end) {
              ApagarDoCache(GuuidsDe(grupos, begin, end));
              needs_.Memory.Outcome.Applied(S->Descrition(), R->Descrition(), t,
                                            static_cast<int64_t>(end - begin));
            },
            [&](size_t k, const std::exception& e) {
              FalhaNoPar(S, R, t, grupos[k].registros, e, true, TFailureKind::RefusedRow);
            }};
        try {
          exclusao.Write(0, grupos.size());
        } catch (const std::exception& e) {
          // Only a refused row is worth splitting for; any other error goes to the outer handler
          // and the deletes stay cached.
          if (!IsRowRefusal(e)) throw;
          SplitRefusedWrite(exclusao, 0, grupos.size(), e);
          // The split has already cleared the cache for the parts that went through. Going on to
          // the call below would also erase the refused keys.
          continue;
        }
      }
      ApagarDoCache(GuuidsDe(grupos, 0, grupos.size()));
    } catch (const std::exception& e) {
      FalhaNoPar(S, R, t, primeira, e, true);
    }
  }
}

}  // namespace replicador
