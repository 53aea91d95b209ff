#include "controller/pair_transfer.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "common/sql_text.h"
#include "controller/controller_etl.h"
#include "controller/query_objects.h"
#include "model/key_text.h"
#include "model/model_scripts.h"

namespace replicador {

using namespace query_objects;

namespace {

// Cache rows of parts already written that wait to leave the cache in one commit.
constexpr size_t kGuuidsPorExclusao = 10000;

}  // namespace

void TPairTransfer::ReplicarPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit,
                                bool Sequencer) {
  needs_.State.ExclusoesLidas.clear();
  // What the read phase read serves this pair only.
  struct TLidasDoPar {
    TPairState& State;
    ~TLidasDoPar() {
      State.PendentesLidos.clear();
      State.PartesLidas.clear();
    }
  } lidas{needs_.State};
  try {
    if (Sequencer) {
      ReplicarSequencial(S, R);
    } else {
      if (needs_.Memory.Facts().ReceiversWithScripts.contains(R->ID())) ExecutarScripts(R);
      if (!needs_.Memory.Facts().Pending.contains({S->ID(), R->ID()})) return;
      ReplicarLotes(S, R, Limit);
    }
    ReplicarExclusoes(S, R, Limit);
    // A database lost on the way is not asked for its table order again in this cycle.
    if (S->Send() && R->Receive()) RemoverTabelasNaoRecebidas(S, R);
  } catch (const std::exception& e) {
    FalhaNoPar(S, R, "", "", e, false);
  }
}

void TPairTransfer::ReplicarLotes(const IModelConexaoPtr& S, const IModelConexaoPtr& R, int Limit) {
  for (const std::string& tabela : needs_.Memory.ListOrOrder(R->TableReceive(), *R, "I")) {
    if (!S->Send() || !R->Receive()) return;
    if (Trim(tabela).empty() || !TabelaPendente(S, R, tabela)) continue;
    ReplicarTabela(tabela, S, R, Limit);
  }
}

// One read of what the pair has pending for the table (inserts, updates and deletes, at most
// Limit rows). Per key the latest change decides: inserts and updates are applied here, in
// parts, each part read afresh from the sender and written in one receiver transaction;
// deletes are kept for the delete pass, which runs in delete order.
void TPairTransfer::ReplicarTabela(const std::string& Table, const IModelConexaoPtr& S,
                                   const IModelConexaoPtr& R, int Limit) {
  // The cache names a table as the sender's catalogue does; a configured name the sender
  // does not know matters (and is reported) only when rows are pending under it.
  const std::optional<std::string> origem = Catalogo(*S).Table(Table);
  const std::vector<CacheRow> rows = PendentesDoPar(S, R, origem.value_or(Table), Limit, false);
  if (rows.empty()) return;
  const std::optional<std::string> tabela = TabelaNoBanco(*S, Table);
  if (!tabela) return;
  std::vector<KeyRows> grupos = AgruparPorChave(rows, S, Catalogo(*S).Info(*tabela));
  ResolverConflitos(S, R, *tabela, grupos);
  std::vector<KeyRows> upserts;
  std::vector<KeyRows>& exclusoes = needs_.State.ExclusoesLidas[*tabela];
  // Fewer rows than asked for means the read saw every pending delete of the table.
  const bool completo = rows.size() < static_cast<size_t>(Limit);
  if (!completo) needs_.Memory.Outcome.PendingLeft();
  if (!completo) needs_.State.ExclusoesLidas.erase(*tabela);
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

  MsgLog("REPLICANDO " + Seta(*S, *R) + " | " + std::to_string(total) +
         " REGISTRO(S) DA TABELA: " + Table);
  const std::optional<std::string> destino = TabelaNoBanco(*R, Table);
  const std::optional<std::vector<std::string>> colunas = Colunas(*S, *tabela);
  if (!destino || !colunas) return;
  try {
    ExigirMesmaChave(*tabela, S, *destino, R);
  } catch (const std::exception& e) {
    FalhaNoPar(S, R, Table, "", e, true);
    return;
  }

  std::vector<std::vector<std::string>> chaves;
  for (const KeyRows& grupo : upserts) chaves.push_back(grupo.valores);
  TKeyedRows pedido = PedidoAoRemetente(S, *tabela, *colunas, std::move(chaves));
  pedido.DestinationKey = Catalogo(*R).Info(*destino).PrimaryKey;
  // A part the read phase read is taken as it is; rows of the sender that go to several
  // receivers (in a star, the catalogue to every store) are read once for all of them.
  // Keys of an approximate number whose text finds no row although the row is there: found
  // as their part is read (maybe on the read-ahead thread), told and moved aside as it is done.
  const std::vector<bool> aproximada = Catalogo(*S).Info(*tabela).KeyIsApproximate;
  const bool temAproximada =
      std::find(aproximada.begin(), aproximada.end(), true) != aproximada.end();
  std::mutex guardaSemLinha;
  std::set<size_t> semLinha;
  pedido.ReadPart = [&, sender = S->ID(), pares = ParesQueLevam(S, origem.value_or(Table))](
                        size_t begin, size_t end, const std::function<TPartRowsPtr()>& Read) {
    const std::string nome = NomeDaParte(sender, pedido, begin, end);
    TPartRowsPtr parte;
    if (auto lida = needs_.State.PartesLidas.extract(nome))
      parte = lida.mapped();
    else
      parte = pares > 1 ? needs_.Memory.SharedPart(nome, pares, Read) : Read();
    if (temAproximada && parte->Rows.size() < end - begin) {
      const std::vector<size_t> chaves = ChavesQueNaoAcham(S, pedido, aproximada, begin, end);
      std::lock_guard lock(guardaSemLinha);
      semLinha.insert(chaves.begin(), chaves.end());
    }
    return parte;
  };
  // The parts written on the receiver leave the cache together when the table's transfer ends,
  // or once kGuuidsPorExclusao cache rows wait: every commit that wrote waits for the disk. A
  // written part still cached when a failure stops the transfer is written again, unchanged
  // (the sender's current row), by the next cycle.
  std::vector<std::string> escritas;
  const auto apagar = [&] {
    ApagarDoCache(escritas);
    escritas.clear();
  };
  size_t feitas = 0;
  pedido.PartDone = [&](size_t begin, size_t end) {
    std::vector<size_t> rejeitadas;
    {
      std::lock_guard lock(guardaSemLinha);
      for (auto k = semLinha.lower_bound(begin); k != semLinha.end() && *k < end;) {
        rejeitadas.push_back(*k);
        k = semLinha.erase(k);
      }
    }
    for (const size_t k : rejeitadas) RejeitarChaveSemLinha(upserts[k], S, Table);
    // The rejected keys' cache rows are gone already; deleting them again changes nothing.
    const std::vector<std::string> guuids = GuuidsDe(upserts, begin, end);
    escritas.insert(escritas.end(), guuids.begin(), guuids.end());
    needs_.Memory.Outcome.Applied(S->Descrition(), R->Descrition(), Table,
                                  static_cast<int64_t>(end - begin - rejeitadas.size()));
    feitas = end;
    if (escritas.size() >= kGuuidsPorExclusao) apagar();
  };
  // A refused row stays cached alone and is tried again next cycle; rows that depend on it
  // are refused by the receiver in turn.
  pedido.RowRefused = [&](size_t k, const std::exception& e) {
    FalhaNoPar(S, R, Table, upserts[k].registros, e, true, TFailureKind::RefusedRow);
  };
  try {
    TControllerETL::New()
        ->NewETL(S, R)
        ->InjectBankId(needs_.InjectBankId)
        .Log(needs_.Log)
        .ExecutaETL(pedido);
    apagar();
  } catch (const std::exception& e) {
    // The written parts leave the cache, unless the replicator's connection is what failed: a
    // statement would attach it again and hide from FalhaNoPar that the thread lost it.
    if (Replicador().ConnectionStatus()) {
      try {
        apagar();
      } catch (const std::exception&) {
        // The first error is the one reported; the written parts go again next cycle.
      }
    }
    // Nothing that names a row (a lost database, a lock): the rest of the table waits.
    FalhaNoPar(S, R, Table, upserts[std::min(feitas, upserts.size() - 1)].registros, e, true);
  }
}

// The receiver's due scheduled scripts run here, before its batch of inserts and updates. The
// pass never raises: whatever stops it leaves the distribution to go on. A failing statement's
// ERROR line is recorded in the cycle's outcome and mailed as the pairs' failures are: "Erro: "
// and the line's text, once per distinct failure.
void TPairTransfer::ExecutarScripts(const IModelConexaoPtr& R) {
  const std::string chave = "SCRIPT|" + R->Descrition() + "|";
  TReplicadorModelScripts::New(needs_.Replicator, R)
      ->Log(needs_.Log)
      .EmailErro([this, chave](const std::string& linha) {
        needs_.Memory.Outcome.Add(TFailureKind::ScriptFailure, linha);
        if (!needs_.Mail) return;
        const std::string texto = linha.starts_with("ERROR: ") ? linha.substr(7) : linha;
        needs_.Mail->Avisar(chave + texto, "Erro: " + texto);
      })
      .Executar();
}

}  // namespace replicador
