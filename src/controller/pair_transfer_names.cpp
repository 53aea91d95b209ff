#include <algorithm>
#include <filesystem>
#include <set>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/pair_transfer.h"

namespace replicador {

TCatalogue& TPairTransfer::Catalogo(IModelConexao& Db) {
  std::unique_ptr<TCatalogue>& catalogue = needs_.State.Catalogos[&Db];
  if (!catalogue) catalogue = std::make_unique<TCatalogue>(Db, needs_.Memory.Catalogue(Db.ID()));
  return *catalogue;
}

void TPairTransfer::Aviso(const std::string& Line) {
  if (needs_.Memory.First(Line)) ReportFailure(TFailureKind::MissingName, Line);
}

std::optional<std::string> TPairTransfer::TabelaNoBanco(IModelConexao& Db,
                                                        const std::string& Tabela) {
  std::optional<std::string> name = Catalogo(Db).Table(Tabela);
  if (!name)
    Aviso("ERROR: A TABELA " + Tabela + " NÃO EXISTE NO BANCO " + ToUpper(Db.Descrition()) +
          " (TABELA IGNORADA)");
  return name;
}

// The receiver finds a row by the sender's key values in the sender's key order; on another key
// a delete would remove, and an upsert overwrite, some other row.
void TPairTransfer::ExigirMesmaChave(const std::string& Origem, const IModelConexaoPtr& S,
                                     const std::string& Destino, const IModelConexaoPtr& R) {
  if (Catalogo(*S).Info(Origem).PrimaryKey != Catalogo(*R).Info(Destino).PrimaryKey)
    throw Error("A chave primária da tabela difere entre os bancos");
}

std::optional<std::vector<std::string>> TPairTransfer::Colunas(IModelConexao& Db,
                                                               const std::string& Tabela) {
  std::string campos = "*";
  const std::string arquivo = ProgramFile("FIELDS.ini");
  if (std::filesystem::exists(arquivo))
    campos = IniFile::Load(arquivo).ReadString(Db.Descrition(), Tabela, "*");
  std::vector<std::string> colunas;
  if (campos != "*") {
    for (const std::string& campo : SplitCommaList(campos)) {
      std::optional<std::string> coluna = CatalogueName(Db, campo, Tabela);
      if (!coluna) {
        Aviso("ERROR: A COLUNA " + campo + " DO FIELDS.ini NÃO EXISTE NA TABELA " + Tabela +
              " DO BANCO " + ToUpper(Db.Descrition()) + " (TABELA IGNORADA)");
        return std::nullopt;
      }
      colunas.push_back(*coluna);
    }
    return colunas;
  }
  for (const std::string& coluna : Catalogo(Db).Info(Tabela).Columns) {
    if (coluna == "UPDATE" || (needs_.InjectBankId && coluna == "RPL_IDFILIAL")) continue;
    colunas.push_back(coluna);
  }
  return colunas;
}

bool TPairTransfer::ContemTabela(const std::vector<std::string>& Tabelas,
                                 const std::string& Tabela) {
  for (const std::string& t : Tabelas)
    if (EqualsIgnoreCase(t, Tabela)) return true;
  return false;
}

// The column list of a table as it stands in a statement, every name checked against the
// database's catalogue; empty for a table the database does not have.
std::string TPairTransfer::BuscarCampos(IModelConexao& Conexao, const std::string& Tabela) {
  const std::optional<std::string> tabela = CatalogueName(Conexao, Tabela);
  if (!tabela) return "";
  const std::optional<std::vector<std::string>> colunas = Colunas(Conexao, *tabela);
  if (!colunas) throw Error("O FIELDS.ini nomeia uma coluna que a tabela " + *tabela + " não tem");
  std::vector<std::string> quoted;
  for (const std::string& coluna : *colunas) quoted.push_back(QuoteIdentifier(coluna));
  return Join(quoted, ",");
}

void TPairTransfer::RemoverTabelasNaoRecebidas(const IModelConexaoPtr& S,
                                               const IModelConexaoPtr& R) {
  const std::vector<std::string> tabelas = needs_.Memory.ListOrOrder(R->TableReceive(), *R, "I");
  // Blank names (doubled commas, order-file lines without a table) accept nothing: a list made
  // only of them is no list, and must not make every cached change of the pair look unwanted.
  // A name is compared with the cache as the catalogue spells it, when the receiver knows it.
  std::set<std::string> nomes;
  std::vector<std::string> aceitas;
  for (const std::string& tabela : tabelas) {
    if (Trim(tabela).empty()) continue;
    const std::string nome = Catalogo(*R).Table(tabela).value_or(tabela);
    nomes.insert(TrimRight(nome));
    aceitas.push_back(QuotedStr(nome));
  }
  const std::string lista = Join(aceitas, ",");
  if (lista.empty()) throw Error("Não foram configuradas tabelas para replicação");
  if (!TemTabelaNaoRecebida(S->ID(), R->ID(), nomes)) return;
  Replicador().Query(1).ExecuteSQL(std::string("DELETE FROM ") + "REPLICACAO " + "WHERE " +
                                   "IDRECEIVER = " + std::to_string(R->ID()) + " AND " +
                                   "IDBANCO = " + std::to_string(S->ID()) + " AND " +
                                   "TABELA NOT IN (" + lista + "); ");
}

// Whether the pair had a cached row of a table outside the accepted names when distribution
// started (rows cached later wait for the next cycle).
bool TPairTransfer::TemTabelaNaoRecebida(int Sender, int Receiver,
                                         const std::set<std::string>& Aceitas) {
  const auto pair = needs_.Memory.Facts().Pending.find({Sender, Receiver});
  if (pair == needs_.Memory.Facts().Pending.end()) return false;
  return std::any_of(pair->second.begin(), pair->second.end(),
                     [&](const std::string& tabela) { return !Aceitas.contains(tabela); });
}

}  // namespace replicador
