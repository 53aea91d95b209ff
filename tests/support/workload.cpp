/*
 * Generates random changes and applies them to the writing databases. Run picks a writer and a
 * table, the Change methods build one SQL statement, and Execute sends it over the writer's own
 * attachment, opened on first use. Each Writer remembers the keys it has inserted, so updates and
 * deletes aim at rows that should exist; these sets are changed only after the statement has
 * succeeded. All choices draw from one generator, so adding, removing or moving a draw changes
 * everything a given seed produces afterwards.
 */
#include "workload.h"

#include <iterator>

#include "common/sql_text.h"
#include "model/model_conexao.h"

namespace replicador::test {
namespace {

const char* const kProcessName = "replicador-test-workload";

// Pieces that values are made of: plain words, accents, the characters that break naive SQL
// or list handling.
const std::vector<std::string> kPieces = {"alfa", "Beta", "ção", "ÁÉÍÓÚ",     "ü", "ñ", ",", ", ",
                                          "\"",   "  ",   "x",   "São Paulo", "0", "-", "(", ")"};

// Returns a copy, so the key stays usable after the caller erases it from the set. The index must
// lie in 0 to size - 1, hence callers check for an empty set first.
template <typename Set>
auto PickFrom(const Set& set, int index) {
  return *std::next(set.begin(), index);
}

}  // namespace

Workload::Workload(std::vector<TTipsConexao> writers, Options options)
    : options_(options), random_(options.seed) {
  for (TTipsConexao& tips : writers) {
    tips.ProcessName = kProcessName;
    // No attachment yet, no known keys, numbering from 1, switched on; the values follow the field
    // order of Writer.
    writers_.push_back({tips, nullptr, {}, {}, 1, true});
  }
}

Workload::~Workload() = default;

std::vector<std::string> Workload::TableDdl() {
  return {
      "CREATE TABLE WL_PEDIDO (FILIAL SMALLINT NOT NULL, NUMERO INTEGER NOT NULL, NOME "
      "VARCHAR(120), VALOR NUMERIC(15,2), OBS BLOB SUB_TYPE TEXT, ALTERADO TIMESTAMP, "
      "CONSTRAINT PK_WL_PEDIDO PRIMARY KEY (FILIAL, NUMERO))",
      "CREATE TABLE WL_CODIGO (CODIGO VARCHAR(1000) CHARACTER SET ISO8859_1 NOT NULL PRIMARY KEY, "
      "DESCRICAO "
      "VARCHAR(200), QTDE INTEGER)"};
}

// Any std::exception from the statement leads to the single retry. A second failure reaches the
// caller with changes_ and the key sets untouched, though a number already taken from next_numero
// stays used.
void Workload::Execute(Writer& w, const std::string& sql) {
  if (!w.db) w.db = TModelConexao::New(w.tips);
  try {
    w.db->Query(1).ExecuteSQL(sql);
  } catch (const std::exception&) {
    // The attachment died with a server restart or a cut: the statement never ran; once more
    // on a fresh one.
    w.db = TModelConexao::New(w.tips);
    w.db->Query(1).ExecuteSQL(sql);
  }
  ++changes_;
}

std::string Workload::Text(size_t max_length) {
  std::string text;
  // The target is 1 to max_length bytes. The last piece may overshoot it, and the cut below
  // restores the limit. Quotes are left raw here; callers pass the result through QuotedStr.
  const size_t target = static_cast<size_t>(Pick(static_cast<int>(max_length)) + 1);
  while (text.size() < target) {
    text += kPieces[static_cast<size_t>(Pick(static_cast<int>(kPieces.size())))];
    if (Pick(5) == 0) text += "'";
  }
  // Cut on a character boundary (UTF-8 continuation bytes are 10xxxxxx).
  size_t cut = std::min(text.size(), max_length);
  // If the limit falls between the two bytes of "ç" (C3 A7), text[cut] is A7, so cut moves back to
  // C3 and the whole character is left out.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}

std::string Workload::MaybeNull(const std::string& literal) {
  return Pick(6) == 0 ? "NULL" : literal;
}

std::string Workload::NewCodigo(Writer& w) {
  // Mostly short codes, some near the key column's width.
  const size_t length = Pick(4) == 0 ? 900 + static_cast<size_t>(Pick(90)) : 30;
  // Writer ID and a number that is never reused make the code unique, e.g. "N2-1," for the first
  // one of writer 2. The comma closes the number: without it, 1 followed by the piece "0" would
  // read like 10. The prefix stays below 30 bytes, so trimming cannot reach it.
  std::string codigo =
      "N" + std::to_string(w.tips.ID) + "-" + std::to_string(w.next_numero++) + ",";
  while (codigo.size() < length) {
    std::string piece = kPieces[static_cast<size_t>(Pick(static_cast<int>(kPieces.size())))];
    if (options_.quotes_in_keys && Pick(4) == 0) piece += "'";
    codigo += piece;
  }
  // Byte length bounds the key text; keep whole characters and no trailing blank (the server
  // ignores trailing blanks when it compares keys).
  while (codigo.size() > length) codigo.pop_back();
  // Drops an accented character at the end entirely, continuation bytes first and then the lead
  // byte. The loop stops at the prefix's comma at the latest, so back() is not called on an empty
  // string.
  while ((static_cast<unsigned char>(codigo.back()) & 0xC0) == 0x80 ||
         static_cast<unsigned char>(codigo.back()) >= 0xC0 || codigo.back() == ' ')
    codigo.pop_back();
  return codigo;
}

void Workload::ChangePedido(Writer& w) {
  const std::string filial = std::to_string(w.tips.ID);
  // With no rows yet it must insert. Otherwise 0-3 insert, 4-5 update, 6 changes the key and 7
  // deletes, so the table tends to grow.
  const int choice = w.pedidos.empty() ? 0 : Pick(8);
  // Drawn for every choice, though only the insert uses it. The ranges keep the literals valid:
  // cents run from 10 to 99, months from 1 to 9, days from 10 to 19.
  const std::string values =
      MaybeNull(QuotedStr(Text(120))) + ", " +
      MaybeNull(std::to_string(Pick(100000)) + "." + std::to_string(10 + Pick(90))) + ", " +
      MaybeNull(QuotedStr(Text(3000))) + ", " +
      MaybeNull("TIMESTAMP '2024-0" + std::to_string(1 + Pick(9)) + "-1" +
                std::to_string(Pick(10)) + " 10:11:12.1234'");
  if (choice < 4) {
    const int numero = w.next_numero++;
    Execute(w, "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME, VALOR, OBS, ALTERADO) VALUES (" +
                   filial + ", " + std::to_string(numero) + ", " + values + ")");
    w.pedidos.insert(numero);
    return;
  }
  const int numero = PickFrom(w.pedidos, Pick(static_cast<int>(w.pedidos.size())));
  const std::string where = " WHERE FILIAL = " + filial + " AND NUMERO = " + std::to_string(numero);
  if (choice < 6) {
    Execute(w, "UPDATE WL_PEDIDO SET NOME = " + MaybeNull(QuotedStr(Text(120))) +
                   ", OBS = " + MaybeNull(QuotedStr(Text(2000))) + where);
  } else if (choice == 6) {
    // A key change: receivers must drop the row under its old key.
    const int novo = w.next_numero++;
    Execute(w, "UPDATE WL_PEDIDO SET NUMERO = " + std::to_string(novo) + where);
    w.pedidos.erase(numero);
    w.pedidos.insert(novo);
  } else {
    Execute(w, "DELETE FROM WL_PEDIDO" + where);
    w.pedidos.erase(numero);
  }
}

void Workload::ChangeCodigo(Writer& w) {
  // Of six outcomes, 0-2 insert, 3-4 update and 5 deletes; the key itself is not updated in this
  // table.
  const int choice = w.codigos.empty() ? 0 : Pick(6);
  if (choice < 3) {
    const std::string codigo = NewCodigo(w);
    Execute(w, "INSERT INTO WL_CODIGO (CODIGO, DESCRICAO, QTDE) VALUES (" + QuotedStr(codigo) +
                   ", " + MaybeNull(QuotedStr(Text(200))) + ", " +
                   MaybeNull(std::to_string(Pick(1000) - 500)) + ")");
    w.codigos.insert(codigo);
    return;
  }
  const std::string codigo = PickFrom(w.codigos, Pick(static_cast<int>(w.codigos.size())));
  const std::string where = " WHERE CODIGO = " + QuotedStr(codigo);
  if (choice < 5) {
    Execute(w, "UPDATE WL_CODIGO SET DESCRICAO = " + MaybeNull(QuotedStr(Text(200))) +
                   ", QTDE = " + std::to_string(Pick(1000)) + where);
  } else {
    Execute(w, "DELETE FROM WL_CODIGO" + where);
    w.codigos.erase(codigo);
  }
}

void Workload::Run(int n) {
  std::vector<Writer*> writing;
  for (Writer& w : writers_)
    if (w.on) writing.push_back(&w);
  // Pick needs at least one candidate, so with every writer off the call ends without a change.
  if (writing.empty()) return;
  for (int i = 0; i < n; ++i) {
    Writer& w = *writing[static_cast<size_t>(Pick(static_cast<int>(writing.size())))];
    // About one change in three goes to WL_CODIGO.
    if (Pick(3) == 0)
      ChangeCodigo(w);
    else
      ChangePedido(w);
  }
}

}  // namespace replicador::test
