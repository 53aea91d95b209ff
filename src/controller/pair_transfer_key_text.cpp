#include <charconv>
#include <cmath>
#include <system_error>

#include "common/sql_text.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"

namespace replicador {
namespace {

using namespace query_objects;

// How far the server's text of an approximate number may lie from the number, relative to it:
// half a unit of its last digit (the 7th of a FLOAT, the 16th of a DOUBLE PRECISION), with
// room. The look-up goes through the key's index over that span and then compares the server's
// text of each row found there.
constexpr double kDesvio = 1e-6;

// The server's texts use a point whatever the program's locale (the console's follows the
// user's, where strtod would want a comma).
std::optional<double> Numero(const std::string& Texto) {
  double x = 0;
  const char* fim = Texto.data() + Texto.size();
  const auto [lido, erro] = std::from_chars(Texto.data(), fim, x);
  if (erro != std::errc() || lido != fim || !std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace

std::vector<size_t> TPairTransfer::ChavesQueNaoAcham(const IModelConexaoPtr& S,
                                                     const TKeyedRows& Pedido,
                                                     const std::vector<bool>& Aproximada,
                                                     size_t Begin, size_t End) {
  const std::string tabela = QuoteIdentifier(Pedido.Table);
  std::vector<std::string> exata, parecida;
  for (size_t c = 0; c < Pedido.ProviderKey.size(); ++c) {
    const std::string coluna = QuoteIdentifier(Pedido.ProviderKey[c]);
    const std::string n = std::to_string(c);
    exata.push_back(coluna + " = :E" + n);
    parecida.push_back(Aproximada.at(c) ? coluna + " BETWEEN :L" + n + " AND :H" + n +
                                              " AND CAST(" + coluna + " AS VARCHAR(64)) = :T" + n
                                        : coluna + " = :P" + n);
  }
  IModelQuery& query = S->Query(kChaveSemLinha).ReadsWithoutOwnTransaction(true);
  Preparar(query, "SELECT (SELECT COUNT(*) FROM " + tabela + " WHERE " + Join(exata, " AND ") +
                      ") AS ACHADAS, (SELECT COUNT(*) FROM " + tabela + " WHERE " +
                      Join(parecida, " AND ") + ") AS PARECIDAS FROM RDB$DATABASE");
  std::vector<size_t> chaves;
  for (size_t k = Begin; k < End; ++k) {
    const std::vector<std::string>& valores = Pedido.Keys[k];
    TParams& p = query.Params();
    size_t i = 0;
    for (const std::string& valor : valores) p[i++].SetValue(Value::Text(valor));
    bool legivel = true;
    for (size_t c = 0; c < valores.size(); ++c) {
      if (!Aproximada[c]) {
        p[i++].SetValue(Value::Text(valores[c]));
        continue;
      }
      const std::optional<double> x = Numero(valores[c]);
      legivel = legivel && x.has_value();
      const double desvio = std::fabs(x.value_or(0)) * kDesvio;
      p[i++].SetValue(Value::Float(x.value_or(0) - desvio));
      p[i++].SetValue(Value::Float(x.value_or(0) + desvio));
      p[i++].SetValue(Value::Text(valores[c]));
    }
    // A text that is no number at all names no row of an approximate key.
    if (!legivel) continue;
    query.Open();
    const bool semLinha = query.FieldByName("ACHADAS").AsInteger() == 0 &&
                          query.FieldByName("PARECIDAS").AsInteger() > 0;
    query.Close();
    if (semLinha) chaves.push_back(k);
  }
  return chaves;
}

void TPairTransfer::RejeitarChaveSemLinha(const KeyRows& Grupo, const IModelConexaoPtr& S,
                                          const std::string& Tabela) {
  const std::string motivo =
      "o texto da chave não encontra a linha no banco de origem: número aproximado escrito "
      "sem os dígitos que o distinguem";
  ReportFailure(TFailureKind::InvalidKey,
                "ERROR: CHAVE INVÁLIDA IGNORADA | BANCO: " + S->Descrition() +
                    " | TABELA: " + Tabela + " | CHAVE: " + Grupo.registros + " (" + motivo + ")");
  MoverParaRejeitadas(Grupo.guuids, motivo);
}

}  // namespace replicador
