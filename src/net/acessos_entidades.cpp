#include "net/acessos_entidades.h"

#include <nlohmann/json.hpp>

namespace replicador {
namespace {

// Statements go on their own query objects: the register is read on one, hosts are written on
// another.
constexpr int kQueryLeitura = 0;
constexpr int kQueryGravacao = 1;

}  // namespace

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

  for (const auto& entidade : entidades) {
    std::string resposta;
    bool respondeu = false;
    for (const auto& servidor : servidores) {
      respondeu = ConsultarServidorMaster(config, servidor, entidade.CodServidorEntidade, resposta,
                                          eventos.Log);
      if (respondeu) break;
    }
    if (!respondeu) return false;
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
                               const TEvLog& Log) {
  if (!config.Configurado()) return true;
  const auto entidades = LerEntidades(replicador);
  TEventosAcessos eventos;
  eventos.Log = Log;
  eventos.AtualizarHost = [&replicador](const TAcessoEntidade& acesso) {
    GravarHost(replicador, acesso);
  };
  return AtualizarAcessosEntidades(config, entidades, eventos);
}

}  // namespace replicador
