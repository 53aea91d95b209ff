/*
 * Reads the conflicts recorded in the replicator database and prints them as text or JSON.
 * RunConflicts first has Ler load every row into memory, then one of two formatters builds the
 * complete output as one string. Nothing is written until that string exists, so an error on the
 * way yields only the error message and a failed status.
 */
#include "cli/conflicts.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "common/error.h"
#include "component/component_settings.h"
#include "controller/controller_factory.h"

namespace replicador::cli {
namespace {

// One side of a recorded conflict.
struct Lado {
  int64_t Id = 0;
  std::string Banco, Acao, Captura;
};

struct Conflito {
  int64_t Id = 0;
  std::string Quando, Tabela, Chave, Regra, ValoresPerdedor;
  Lado Vencedor, Perdedor;
};

// LEFT JOIN keeps a conflict whose winner or loser has no row in BANCOS; that name is then NULL.
// The column aliases are the names Ler looks up, so both must change together.
const char* const kConflitos =
    "SELECT C.ID, C.DATACONFLITO, C.TABELA, C.REGISTROS, C.REGRA, C.VALORESPERDEDOR, "
    "C.IDVENCEDOR, V.DESCRICAO AS VENCEDOR, C.ACAOVENCEDOR, C.DATAVENCEDOR, "
    "C.IDPERDEDOR, P.DESCRICAO AS PERDEDOR, C.ACAOPERDEDOR, C.DATAPERDEDOR "
    "FROM REPLICACAO_CONFLITO C LEFT JOIN BANCOS V ON V.ID = C.IDVENCEDOR "
    "LEFT JOIN BANCOS P ON P.ID = C.IDPERDEDOR ORDER BY C.ID";

std::vector<Conflito> Ler(const TConfiguracao& config) {
  IControllerConexaoPtr conexoes = TControllerFactory::New()->Conexao();
  AdicionaReplicador(*conexoes, Replicador(config));
  IModelConexao& replicator = *conexoes->ListaConexoes().front();
  if (!replicator.ConnectionStatus()) throw Error("the replicator database is unreachable");
  std::vector<Conflito> conflitos;
  IModelQuery& q = replicator.Query(1).OpenSQL(kConflitos);
  // NULL becomes an empty string, which the formatters cannot tell from an empty column.
  const auto text = [&q](const char* column) {
    const Value& v = q.FieldByName(column);
    return v.IsNull() ? std::string() : v.AsString();
  };
  const auto lado = [&](const char* id, const char* banco, const char* acao, const char* data) {
    return Lado{q.FieldByName(id).AsInteger(), text(banco), text(acao), text(data)};
  };
  for (; !q.Eof(); q.Next())
    conflitos.push_back({q.FieldByName("ID").AsInteger(), text("DATACONFLITO"), text("TABELA"),
                         text("REGISTROS"), text("REGRA"), text("VALORESPERDEDOR"),
                         lado("IDVENCEDOR", "VENCEDOR", "ACAOVENCEDOR", "DATAVENCEDOR"),
                         lado("IDPERDEDOR", "PERDEDOR", "ACAOPERDEDOR", "DATAPERDEDOR")});
  return conflitos;
}

std::string Texto(const std::vector<Conflito>& conflitos) {
  std::string out;
  for (const Conflito& c : conflitos) {
    out += std::to_string(c.Id) + "  " + c.Quando + "  " + c.Tabela + " | " + c.Chave + " | " +
           c.Vencedor.Banco + " sobre " + c.Perdedor.Banco + " (" + c.Regra + "; " +
           c.Vencedor.Acao + " " + c.Vencedor.Captura + " / " + c.Perdedor.Acao + " " +
           c.Perdedor.Captura + ")\n";
    if (c.ValoresPerdedor.empty()) {
      out += "    (no losing row)\n";
      continue;
    }
    size_t from = 0;
    // Prints one indented line per line of the stored text. min() turns npos at the last line into
    // the length, and from = end + 1 then passes the length and ends the loop: "A=1", a line break
    // and "B=2" are 7 characters and give pieces at 0 and 4, then from is 8. A final line break
    // yields one more, empty, line.
    while (from <= c.ValoresPerdedor.size()) {
      const size_t end = std::min(c.ValoresPerdedor.find('\n', from), c.ValoresPerdedor.size());
      out += "    " + c.ValoresPerdedor.substr(from, end - from) + "\n";
      from = end + 1;
    }
  }
  out += std::to_string(conflitos.size()) + " conflict(s)\n";
  return out;
}

std::string Json(const std::vector<Conflito>& conflitos) {
  using json = nlohmann::ordered_json;
  // ordered_json keeps the keys in the order written, so the output's layout follows this code.
  const auto lado = [](const Lado& l) {
    return json{{"id", l.Id}, {"database", l.Banco}, {"action", l.Acao}, {"captured", l.Captura}};
  };
  json lista = json::array();
  for (const Conflito& c : conflitos)
    lista.push_back(
        {{"id", c.Id},
         {"recorded", c.Quando},
         {"table", c.Tabela},
         {"key", c.Chave},
         {"rule", c.Regra},
         {"winner", lado(c.Vencedor)},
         {"loser", lado(c.Perdedor)},
         {"losing_values", c.ValoresPerdedor.empty() ? json(nullptr) : json(c.ValoresPerdedor)}});
  // dump throws when a string is not valid UTF-8; RunConflicts catches that and reports failure.
  return lista.dump(2) + "\n";
}

}  // namespace

int RunConflicts(const TConfiguracao& config, bool json) {
  try {
    const std::vector<Conflito> conflitos = Ler(config);
    const std::string out = json ? Json(conflitos) : Texto(conflitos);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return kExitOk;
  } catch (const std::exception& e) {
    PrintError(std::string("conflicts failed: ") + e.what());
    return kExitActionFailed;
  }
}

}  // namespace replicador::cli
