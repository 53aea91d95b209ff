/*
 * Refreshes the HOST column of BANCOS from what the master server reports. The rows are read
 * completely before any request goes out; each row is then asked about in turn, and its host is
 * handed to a callback as soon as the answer is parsed. One time budget covers all rows together.
 * A row that no server answers ends the pass, so hosts written earlier stay and later ones are
 * untouched.
 */
#include "net/acessos_entidades.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

namespace replicador {
namespace {

// Statements go on their own query objects: the register is read on one, hosts are written on
// another.
constexpr int kQueryLeitura = 0;
constexpr int kQueryGravacao = 1;

constexpr const char* kHostsMantidos = "; os hosts registrados em BANCOS foram mantidos.";

std::string Servidor(const TServidorMaster& config, const std::string& nome) {
  return nome + ":" + std::to_string(config.Porta);
}

}  // namespace

// Copies the rows out and closes the query, so its cursor is not left open during the network
// calls that follow.
std::vector<TEntidade> LerEntidades(IModelConexao& replicador) {
  IModelQuery& query = replicador.Query(kQueryLeitura);
  query.OpenSQL("SELECT ID, COD_SERVIDOR_ENTIDADE FROM BANCOS ORDER BY ID");
  std::vector<TEntidade> entidades;
  for (; !query.Eof(); query.Next())
    entidades.push_back({static_cast<int>(query.FieldByName("ID").AsInteger()),
                         query.FieldByName("COD_SERVIDOR_ENTIDADE").AsString()});
  query.Close();
  return entidades;
}

std::optional<std::string> HostConectado(const std::string& resposta) {
  const auto json = nlohmann::json::parse(resposta);
  const auto& primeiro = json.at("result").at(0);
  // Both fields are read before the status is judged, so an answer without a textual IP throws
  // even when the database is not connected.
  const auto ip = primeiro.at("IP").get<std::string>();
  const auto status = primeiro.at("STATUS").get<std::string>();
  if (status != "Conectado") return std::nullopt;
  return ip;
}

bool AtualizarAcessosEntidades(const TServidorMaster& config,
                               const std::vector<TEntidade>& entidades,
                               const TEventosAcessos& eventos) {
  if (!config.Configurado()) return true;
  std::vector<std::string> servidores;
  for (const auto& s : {config.Servidor1, config.Servidor2})
    if (!s.empty()) servidores.push_back(s);
  const auto falha = [&eventos](const std::string& frase) {
    if (eventos.Falha) eventos.Falha(frase);
    return false;
  };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point fim = Clock::now() + std::chrono::milliseconds(config.PrazoMs);
  // With 20000 ms and two servers a request gets at most 10000 ms; once 15000 ms of the pass are
  // gone, the next one gets the remaining 5000. The division needs at least one name in
  // servidores.
  const long porPedido = config.PrazoMs / static_cast<long>(servidores.size());

  for (const auto& entidade : entidades) {
    std::string resposta;
    std::string motivos;
    bool respondeu = false;
    for (const auto& servidor : servidores) {
      const long restante = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(fim - Clock::now()).count());
      if (restante <= 0) break;
      std::string motivo;
      respondeu = ConsultarServidorMaster(config, servidor, entidade.CodServidorEntidade, resposta,
                                          eventos.Log, std::min(porPedido, restante), &motivo);
      if (respondeu) break;
      motivos += (motivos.empty() ? "" : "; ") + Servidor(config, servidor) + " " + motivo;
    }
    if (!respondeu) {
      // Out of time before any server was asked about this row: the pass as a whole was slow.
      if (motivos.empty())
        return falha("Não foi possível concluir a atualização dos hosts pelo servidor master em " +
                     std::to_string(config.PrazoMs / 1000) + " s" + kHostsMantidos);
      return falha("Não foi possível atualizar os hosts pelo servidor master: " + motivos +
                   kHostsMantidos);
    }
    // A malformed answer or a failed write costs only this row: the line goes to Log when one is
    // set and the loop goes on. The final true therefore means that a server answered for every
    // row, not that every HOST was written.
    try {
      if (const auto host = HostConectado(resposta); host && eventos.AtualizarHost)
        eventos.AtualizarHost({entidade.ID, *host});
    } catch (const std::exception&) {
      if (eventos.Log) eventos.Log(kLinhaErroAtualizacao);
    }
  }
  return true;
}

void GravarHost(IModelConexao& replicador, const TAcessoEntidade& acesso) {
  IModelQuery& query = replicador.Query(kQueryGravacao);
  query.SQL("UPDATE BANCOS SET HOST = :HOST WHERE ID = :ID");
  query.Params().ParamByName("HOST").SetValue(Value::Text(acesso.Host));
  query.Params().ParamByName("ID").SetValue(Value::Integer(acesso.ID));
  query.ExecSQL();
}

bool AtualizarAcessosEntidades(IModelConexao& replicador, const TServidorMaster& config,
                               const TEvLog& Log, const TEvLog& Falha) {
  if (!config.Configurado()) return true;
  const auto entidades = LerEntidades(replicador);
  TEventosAcessos eventos;
  eventos.Log = Log;
  eventos.Falha = Falha;
  // Capturing the connection by reference holds because the pass makes its calls before this
  // function returns.
  eventos.AtualizarHost = [&replicador](const TAcessoEntidade& acesso) {
    GravarHost(replicador, acesso);
  };
  return AtualizarAcessosEntidades(config, entidades, eventos);
}

}  // namespace replicador
