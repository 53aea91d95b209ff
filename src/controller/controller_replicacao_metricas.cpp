// What a cycle learns of its attachments besides its rows: which databases it reached, how they
// logged in, and what the cache still holds for each receiver when it ends.
#include <exception>
#include <optional>

#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/cache_por_receptor.h"
#include "controller/controller_replicacao.h"
#include "model/firebird/fb_attach_config.h"
#include "model/firebird/fb_connection.h"
#include "model/link_state.h"

namespace replicador {

void TControllerReplicacao::ConferirConexoes() {
  const auto descricao = [this](size_t k) { return descriptions_.at(k - 1); };
  // A link that must be encrypted is, or it would not have attached; a relaxed one leaving the
  // machine, or one that may log in the legacy way, is asked (one request each, side by side).
  // Loopback links with nothing relaxed cost nothing: their traffic never leaves the machine.
  for (const auto& [fora, registro] : FForaDoCiclo) memory_->Outcome.Reachable(fora, false);
  std::vector<bool> perguntar(static_cast<size_t>(BancoCount()), false);
  for (size_t k = 0; k < perguntar.size(); ++k) {
    IModelConexao& banco = Banco(static_cast<int>(k));
    const TTipsConexao& tips = banco.Conexao().tips();
    if (k > 0) memory_->Outcome.Reachable(descricao(k), banco.ConnectionStatus());
    if (!banco.ConnectionStatus()) continue;
    if (k > 0 && WireCryptRequired(tips) && !tips.Server.empty())
      memory_->Outcome.Encrypted(descricao(k), true);
    perguntar[k] = tips.LegacyAuth || (!WireCryptRequired(tips) && !IsLoopbackServer(tips.Server) &&
                                       !tips.Server.empty());
  }
  std::vector<std::optional<TEstadoDoLink>> links(perguntar.size());
  SideBySide(links.size(), links.size(), [&](size_t k) {
    if (!perguntar[k]) return;
    try {
      links[k] = LerEstadoDoLink(Banco(static_cast<int>(k)));
    } catch (const std::exception&) {
      // A server that cannot say is not reported: the cycle's own statements will tell.
    }
  });
  std::vector<std::string> legadas;
  for (size_t k = 0; k < links.size(); ++k) {
    if (!links[k]) continue;
    if (k > 0 && links[k]->Cifrado) memory_->Outcome.Encrypted(descricao(k), *links[k]->Cifrado);
    if (AutenticacaoLegada(*links[k]))
      legadas.push_back(k == 0 ? "REPLICADOR" : ToUpper(descricao(k)));
  }
  if (legadas.empty()) return;
  MsgLog(
      "ATENÇÃO: AUTENTICAÇÃO LEGADA (Legacy_Auth, permitida por LEGACYAUTH=True) EM USO NOS "
      "BANCOS: " +
      Join(legadas, ", ") +
      "; a senha vai ao servidor sem a proteção do SRP: crie o usuário com SRP nesses "
      "servidores");
}

void TControllerReplicacao::RegistrarCachePendente() {
  // The usual idle cycle found the cache empty and put nothing in it: no request to say so.
  const TCycleFigures figuras = memory_->Outcome.Get().Figures;
  bool vazio = figuras.CacheAtStart == 0;
  for (const auto& [remetente, linhas] : figuras.Collected) vazio = vazio && linhas == 0;
  try {
    const std::map<int, int64_t> cache =
        vazio ? std::map<int, int64_t>{} : CachePorReceptor(Banco(0));
    const auto anotar = [&](const std::string& descricao, const TTipsConexao& registro) {
      if (!registro.Receive) return;
      const auto found = cache.find(registro.ID);
      memory_->Outcome.PendingCache(descricao, found == cache.end() ? 0 : found->second);
    };
    // The register's row: an entry that could not attach keeps no flags of its own.
    for (int k = 1; k < BancoCount(); ++k)
      anotar(descriptions_.at(static_cast<size_t>(k - 1)), Banco(k).Conexao().tips());
    for (const auto& [descricao, registro] : FForaDoCiclo) anotar(descricao, registro);
  } catch (const std::exception&) {
    // Only the figure is lost; the next cycle counts again.
  }
}

}  // namespace replicador
