#include "model/link_state.h"

namespace replicador {
namespace {

// A query object of its own: the question may come while other statements of the connection are
// open.
constexpr int kQueryEstadoDoLink = 20;

std::optional<bool> Verdadeiro(const Value& value) {
  if (value.IsNull()) return std::nullopt;
  return value.AsString() == "TRUE";
}

}  // namespace

TEstadoDoLink LerEstadoDoLink(IModelConexao& Conexao) {
  IModelQuery& query = Conexao.Query(kQueryEstadoDoLink)
                           .OpenSQL(
                               "SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') AS CIFRADO, "
                               "RDB$GET_CONTEXT('SYSTEM', 'WIRE_COMPRESSED') AS COMPRIMIDO, "
                               "A.MON$AUTH_METHOD AS AUTENTICACAO FROM MON$ATTACHMENTS A "
                               "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  TEstadoDoLink link;
  if (query.Eof()) return link;
  link.Cifrado = Verdadeiro(query.FieldByName("CIFRADO"));
  link.Comprimido = Verdadeiro(query.FieldByName("COMPRIMIDO"));
  link.Autenticacao = query.FieldByName("AUTENTICACAO").AsString();
  return link;
}

}  // namespace replicador
