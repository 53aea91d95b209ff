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

// Databases asked for their catalogue at once.
constexpr size_t kCatalogosJuntos = 16;

}  // namespace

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
      if (FMemory->Pending.contains({S->ID(), R->ID()}) ||
          FMemory->ReceiversWithScripts.contains(R->ID()))
        pares.emplace_back(i, j);
    }
  }
  FecharForaDosPares(pares);
  LerCatalogos(pares);
  // Sequential mode keeps to one pair at a time, in register order.
  if (Sequencer) {
    TPairTransfer transfer = Transfer();
    for (const auto& [i, j] : pares)
      if (Entry(i)->Send() && Entry(j)->Receive())
        transfer.ReplicarPar(Entry(i), Entry(j), Limit, true);
  } else {
    ReplicarJuntos(pares, Limit);
  }
  if (Banco(0).ConnectionStatus()) LimparOrfaos();
}

// The rest of the cycle touches only the pairs' databases and the replicator's: the others are
// closed now, in the background, so that over slow links their last round trips overlap the
// pairs instead of adding to the cycle's end.
void TControllerReplicacao::FecharForaDosPares(const std::vector<std::pair<int, int>>& Pares) {
  std::set<int> envolvidos;
  for (const auto& [i, j] : Pares) envolvidos.insert({i, j});
  std::vector<IModelConexaoPtr> livres;
  for (int k = 1; k < BancoCount(); ++k)
    if (!envolvidos.contains(k) && Entry(k)->ConnectionStatus()) livres.push_back(Entry(k));
  if (livres.empty()) return;
  // As many at once as the attaches were.
  FFechamentos =
      std::make_unique<TSideBySideInBackground>(livres.size(), kAttachesAtOnce, [livres](size_t k) {
        try {
          livres[k]->Connected(false);
        } catch (const std::exception&) {
          // Closing what is already gone is nothing to report.
        }
      });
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
  IModelQuery& walk = Banco(0).Query(kProbePar).ReadsWithoutOwnTransaction(true).OpenSQL(
      replication_sql::kPendingPairTables);
  TCycleMemory::PendingTables pending;
  for (; !walk.Eof(); walk.Next())
    pending[{static_cast<int>(walk.FieldByName("IDBANCO").AsInteger()),
             static_cast<int>(walk.FieldByName("IDRECEIVER").AsInteger())}]
        .insert(TrimRight(walk.FieldByName("TABELA").AsString()));
  walk.Close();
  FMemory->Pending = std::move(pending);
}

// Rows for databases that take no more changes, and the collection's rows still waiting for
// their receivers, walked receiver by receiver along the pair index.
void TControllerReplicacao::LimparOrfaos() {
  Banco(0).Query(1).ExecuteSQL(replication_sql::kClearOrphanedCacheRows);
}

}  // namespace replicador
