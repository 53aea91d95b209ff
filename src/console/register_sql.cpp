/*
 * Builds and runs the statements that read, write and delete rows of a register table. Reading
 * takes two queries: the catalogue gives the columns, and their names then form the SELECT, so
 * that cells and columns share positions. Writing and deleting address a row by its key column.
 * Values travel as bound parameters, while identifiers, which SQL cannot bind, are quoted into the
 * text. Reads and writes use separate query objects of the connection passed in.
 */
#include "register_sql.h"

#include <string>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/interfaces.h"

namespace replicador::console {
namespace {

// Query objects of the console's connection.
constexpr int kLeitura = 0;
constexpr int kEscrita = 1;

// A quote inside the name is doubled, so A"B becomes "A""B" and cannot end the identifier early.
// Quoted names are case-sensitive in Firebird: callers must pass the name exactly as the catalogue
// stores it.
std::string Nome(const QString& nome) {
  std::string quoted = "\"";
  for (const char c : nome.toStdString())
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Text keys are bound as text; any other variant goes through toLongLong, so a key has to be an
// integer or a string.
Value ValorDaChave(const QVariant& chave) {
  if (chave.typeId() == QMetaType::QString) return Value::Text(chave.toString().toStdString());
  return Value::Integer(chave.toLongLong());
}

}  // namespace

TTabelaLida LerTabela(IModelConexao& conexao, const QString& tabela, const QString& ordem) {
  IModelQuery& query = conexao.Query(kLeitura);
  query.SQL(
      "SELECT TRIM(RF.RDB$FIELD_NAME) AS NOME, F.RDB$FIELD_TYPE AS TIPO, "
      "COALESCE(F.RDB$FIELD_SUB_TYPE, 0) AS SUBTIPO, COALESCE(F.RDB$FIELD_SCALE, 0) AS ESCALA, "
      "COALESCE(F.RDB$CHARACTER_LENGTH, 0) AS TAMANHO "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      "WHERE RF.RDB$RELATION_NAME = :TABELA ORDER BY RF.RDB$FIELD_POSITION");
  query.Params().ParamByName("TABELA").SetValue(Value::Text(tabela.toStdString()));
  query.Open();
  TTabelaLida lida;
  for (; !query.Eof(); query.Next()) {
    TColuna coluna;
    coluna.Nome = QString::fromStdString(query.FieldByName("NOME").AsString());
    coluna.tipo = TipoDoCatalogo(static_cast<int>(query.FieldByName("TIPO").AsInteger()),
                                 static_cast<int>(query.FieldByName("SUBTIPO").AsInteger()),
                                 static_cast<int>(query.FieldByName("ESCALA").AsInteger()));
    coluna.Tamanho = static_cast<int>(query.FieldByName("TAMANHO").AsInteger());
    lida.Colunas.append(coluna);
  }
  query.Close();
  // An unknown table gives no catalogue rows rather than a server error, so the empty list is what
  // reveals it. Going on would build a SELECT without columns.
  if (lida.Colunas.isEmpty()) throw Error(("Tabela " + tabela + " não encontrada").toStdString());

  std::vector<std::string> nomes;
  bool tem_ordem = false;
  for (const TColuna& c : lida.Colunas) {
    nomes.push_back(Nome(c.Nome));
    // An order column the table does not have is left out of the statement instead of making it
    // fail; the rows then come in no promised order.
    tem_ordem = tem_ordem || c.Nome == ordem;
  }
  std::string sql = "SELECT " + Join(nomes, ", ") + " FROM " + Nome(tabela);
  if (tem_ordem) sql += " ORDER BY " + Nome(ordem);
  query.SQL(sql);
  query.Open();
  for (; !query.Eof(); query.Next()) {
    QVector<QVariant> linha;
    for (int i = 0; i < query.FieldCount(); ++i) linha.append(ValorParaExibir(query.Field(i)));
    lida.Linhas.append(linha);
  }
  query.Close();
  return lida;
}

QVariant GravarLinha(IModelConexao& conexao, const QString& tabela, const QString& chave,
                     const QVariant& valor_chave, const QList<QPair<QString, Value>>& valores) {
  IModelQuery& query = conexao.Query(kEscrita);
  std::vector<std::string> nomes;
  std::vector<std::string> marcas;
  std::vector<std::string> atribuicoes;
  // Parameters are named by position (:P0, :P1), so column names need not be valid parameter
  // names. The binding loop further down relies on the same numbering.
  for (int i = 0; i < valores.size(); ++i) {
    const std::string marca = ":P" + std::to_string(i);
    nomes.push_back(Nome(valores[i].first));
    marcas.push_back(marca);
    atribuicoes.push_back(Nome(valores[i].first) + " = " + marca);
  }
  const bool inserir = valor_chave.isNull();
  std::string sql;
  if (inserir && valores.isEmpty())
    sql = "INSERT INTO " + Nome(tabela) + " DEFAULT VALUES";
  else if (inserir)
    sql = "INSERT INTO " + Nome(tabela) + " (" + Join(nomes, ", ") + ") VALUES (" +
          Join(marcas, ", ") + ")";
  else if (valores.isEmpty())
    return valor_chave;
  else
    sql = "UPDATE " + Nome(tabela) + " SET " + Join(atribuicoes, ", ") + " WHERE " + Nome(chave) +
          " = :CHAVE";
  // RETURNING makes the write yield the key, which is why it is run with Open and not ExecSQL.
  // Updating A and B of table T with key ID gives: UPDATE "T" SET "A" = :P0, "B" = :P1 WHERE "ID"
  // = :CHAVE RETURNING "ID".
  sql += " RETURNING " + Nome(chave);
  // Bound parameters: a value typed by the operator never becomes statement text, and the
  // stored passwords stay out of the daily log.
  query.SQL(sql);
  for (int i = 0; i < valores.size(); ++i)
    query.Params().ParamByName("P" + std::to_string(i)).SetValue(valores[i].second);
  if (!inserir) query.Params().ParamByName("CHAVE").SetValue(ValorDaChave(valor_chave));
  query.Open();
  // The key takes its display form, the same form LerTabela gives to cells. If no row comes back
  // the result is a null variant.
  const QVariant nova = query.Eof() ? QVariant() : ValorParaExibir(query.Field(0));
  query.Close();
  return nova;
}

void ExcluirLinha(IModelConexao& conexao, const QString& tabela, const QString& chave,
                  const QVariant& valor_chave) {
  IModelQuery& query = conexao.Query(kEscrita);
  query.SQL("DELETE FROM " + Nome(tabela) + " WHERE " + Nome(chave) + " = :CHAVE");
  query.Params().ParamByName("CHAVE").SetValue(ValorDaChave(valor_chave));
  query.ExecSQL();
}

qint64 ContarPendentes(IModelConexao& conexao) {
  IModelQuery& query = conexao.Query(kLeitura);
  // COUNT without GROUP BY yields exactly one row, even for an empty table, so the field is read
  // without testing Eof.
  query.OpenSQL("SELECT COUNT(*) AS PENDENTES FROM REPLICACAO");
  const qint64 n = query.FieldByName("PENDENTES").AsInteger();
  query.Close();
  return n;
}

}  // namespace replicador::console
