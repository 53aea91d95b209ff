#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/controller_replicacao.h"
#include "controller/query_objects.h"
#include "controller/replication_sql.h"
#include "model/model_scripts.h"

namespace replicador {
namespace {

using namespace query_objects;

}  // namespace

// Only pairs with rows in the cache, or whose receiver has scripts due, are visited: both are
// known from one read each, however many databases the register holds.
void TControllerReplicacao::DistribuirAlteracoes(int Limit, bool Sequencer,
                                                 const std::vector<int>& Adiados, bool SoAdiados) {
  const auto adiado = [&](int k) {
    return std::find(Adiados.begin(), Adiados.end(), k) != Adiados.end();
  };
  // The facts every pair reads, fixed before any pair starts.
  TCycleFacts facts;
  if (Banco(0).ConnectionStatus()) {
    facts.Pending = ReadPending();
    if (!Sequencer) facts.ReceiversWithScripts = ReceptoresComScripts(Entry(0));
  }
  memory_->Fix(std::move(facts));
  const TCycleFacts& fatos = memory_->Facts();
  std::vector<std::pair<int, int>> pares;
  for (int i = 1; i < BancoCount(); ++i) {
    if (adiado(i) && !SoAdiados) continue;
    const IModelConexaoPtr& S = Entry(i);
    if (!S->ConnectionStatus()) continue;
    if (!Banco(0).ConnectionStatus()) {
      ReportLost("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE", Banco(0).MotivoDaFalha());
      continue;
    }
    if (!S->Send()) continue;
    for (int j = 1; j < BancoCount(); ++j) {
      if (j == i || (adiado(i) || adiado(j)) != SoAdiados) continue;
      const IModelConexaoPtr& R = Entry(j);
      if (!R->Receive()) continue;
      if (fatos.Pending.contains({S->ID(), R->ID()}) ||
          fatos.ReceiversWithScripts.contains(R->ID()))
        pares.emplace_back(i, j);
    }
  }
  // The first round's others may still have pairs with a deferred database in the second.
  if (SoAdiados || Adiados.empty()) CloseDatabasesOutsidePairs(pares);
  // Sequential mode keeps to one pair at a time, in register order.
  if (Sequencer) {
    TPairTransfer transfer = Transfer();
    for (const auto& [i, j] : pares)
      if (Entry(i)->Send() && Entry(j)->Receive())
        transfer.ReplicarPar(Entry(i), Entry(j), Limit, true);
  } else {
    ReplicatePairsSideBySide(pares, Limit);
  }
  if (Banco(0).ConnectionStatus()) {
    // Before a deferred sender's batch comes into the cache and meets them there.
    Transfer().ApagarEntregues();
    if (SoAdiados || Adiados.empty()) LimparOrfaos();
  }
}

// The rest of the cycle touches only the pairs' databases and the replicator's: the others are
// closed now, in the background, so that over slow links their last round trips overlap the
// pairs instead of adding to the cycle's end.
void TControllerReplicacao::CloseDatabasesOutsidePairs(
    const std::vector<std::pair<int, int>>& Pares) {
  std::set<int> envolvidos;
  for (const auto& [i, j] : Pares) envolvidos.insert({i, j});
  std::vector<IModelConexaoPtr> livres;
  for (int k = 1; k < BancoCount(); ++k)
    if (!envolvidos.contains(k) && Entry(k)->ConnectionStatus()) livres.push_back(Entry(k));
  if (livres.empty()) return;
  // As many at once as the attaches were.
  closings_ =
      std::make_unique<TSideBySideInBackground>(livres.size(), kAttachesAtOnce, [livres](size_t k) {
        try {
          livres[k]->Connected(false);
        } catch (const std::exception&) {
          // Closing what is already gone is nothing to report.
        }
      });
}

// One request walks the cache's pair index from one (receiver, sender, table) to the next, so it
// costs one index look-up per distinct triple, not a read of every row.
TCycleFacts::PendingTables TControllerReplicacao::ReadPending() {
  // Sent untouched: the block's own :R, :S and :T are no parameters of ours.
  IModelQuery& walk = Banco(0).Query(kProbePar).ReadsWithoutOwnTransaction(true).OpenSQL(
      replication_sql::kPendingPairTables);
  TCycleMemory::PendingTables pending;
  for (; !walk.Eof(); walk.Next())
    pending[{static_cast<int>(walk.FieldByName("IDBANCO").AsInteger()),
             static_cast<int>(walk.FieldByName("IDRECEIVER").AsInteger())}]
        .insert(TrimRight(walk.FieldByName("TABELA").AsString()));
  walk.Close();
  return pending;
}

// Rows for databases that take no more changes, walked receiver by receiver along the pair
// index. The walk of the pending pairs has already named every receiver in the cache: when the
// register takes changes for all of them there is nothing to clear, and the cycle spares a
// commit that waits for the disk. A receiver named there but not in this cycle's register (its
// row could not be read) only costs the request, which asks BANCOS itself.
void TControllerReplicacao::LimparOrfaos() {
  std::set<int> receptores;
  for (int j = 1; j < BancoCount(); ++j)
    if (Entry(j)->Receive()) receptores.insert(Entry(j)->ID());
  if (!memory_->Facts().AnyReceiverOutside(receptores)) return;
  Banco(0).Query(1).ExecuteSQL(replication_sql::kClearOrphanedCacheRows);
}

}  // namespace replicador
