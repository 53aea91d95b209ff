#pragma once
#include <optional>
#include <string>

#include "model/interfaces.h"

namespace replicador {

// How an attachment talks to its server, as the server itself sees it: whether the link is
// encrypted and compressed (none: the embedded engine, which has no link) and which
// authentication plugin let the user in.
struct TEstadoDoLink {
  std::optional<bool> Cifrado;
  std::optional<bool> Comprimido;
  std::string Autenticacao;  // MON$AUTH_METHOD: "Srp", "Srp256", "Legacy_Auth", ...
};

// Asks the server in one statement. Raises DbError.
TEstadoDoLink LerEstadoDoLink(IModelConexao& Conexao);

// The authentication that sends a password the server can read off the wire, allowed only by
// LEGACYAUTH and then reported once per cycle.
inline bool AutenticacaoLegada(const TEstadoDoLink& Link) {
  return Link.Autenticacao == "Legacy_Auth";
}

}  // namespace replicador
