/*
 * Provides the groundwork for changing the replication structure: filling the register, working
 * out each database's tables, probing for objects and sending the missing ones. The constructor
 * adds the replicator database, and createReplicationList must run before a node above 0 is used.
 * Guarded and GuardedNode turn a step's error into a log line and an entry in outcome_, so that
 * the work can go on. A node found unreachable is remembered in fora_da_rede_ and passed over by
 * later guarded steps.
 */
#include "controller/controller_metadata.h"

#include <exception>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "model/catalogue_names.h"
#include "model/model_metadata_master.h"
#include "model/motivo_falha_conexao.h"

namespace replicador {

// The record is copied because createReplicationList needs it again for every row of BANCOS. An
// error from AdicionaReplicador leaves the constructor, so no controller exists without its
// position 0.
TControllerMetadata::TControllerMetadata(const TTipsConexao& Replicador) : replicator_(Replicador) {
  conexoes_ = TControllerFactory::New()->Conexao();
  AdicionaReplicador(*conexoes_, Replicador);
}

IControllerMetadataPtr TControllerMetadata::New(const TTipsConexao& Replicador) {
  return std::make_shared<TControllerMetadata>(Replicador);
}

IControllerMetadata& TControllerMetadata::InjectBankId(bool Value) {
  inject_bank_id_ = Value;
  return *this;
}

IControllerMetadata& TControllerMetadata::ProtegerCaptura(bool Value) {
  protect_capture_ = Value;
  return *this;
}

// An empty callback silences the lines only; failures are still recorded in outcome_.
IControllerMetadata& TControllerMetadata::Log(TEvLog Value) {
  log_ = std::move(Value);
  return *this;
}

void TControllerMetadata::MsgLog(const std::string& Value) {
  if (log_) log_(Value);
}

// EAbort passes through with no line and no outcome entry, so it reaches the caller, while any
// other std::exception just makes the step return false. Log and outcome get the same text.
bool TControllerMetadata::Guarded(const std::function<void()>& Step, const std::string& Prefix) {
  try {
    Step();
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const std::string line = Prefix + e.what();
    MsgLog(line);
    outcome_.Add(TFailureKind::StructureFailure, line, KindOf(e));
    return false;
  }
}

void TControllerMetadata::runSteps(
    const std::vector<replication_sql::TPlanStep>& Steps,
    const std::function<bool(const replication_sql::TPlanStep&)>& Run) {
  bool previous = true;
  for (const replication_sql::TPlanStep& step : Steps) {
    // Skipping leaves previous false, so a left-out step counts as failed for the next one. If A
    // fails, B and C both need their predecessor and D does not, then B and C are skipped and D
    // runs. The initial true lets the first step run whatever its flag says.
    if (step.NeedsPrevious && !previous) continue;
    previous = Run(step);
  }
}

IModelConexao& TControllerMetadata::Node(int Position) {
  // at() throws for a position outside the register; a negative one turns into a huge size_t and
  // fails the same check.
  return *conexoes_->ListaConexoes().at(static_cast<size_t>(Position));
}

int TControllerMetadata::NodeCount() { return static_cast<int>(conexoes_->ListaConexoes().size()); }

// A step that breaks the connection yields two lines, its own error and then the node's loss,
// because Alcancavel is asked again after the failure.
bool TControllerMetadata::GuardedNode(int Node, const std::function<void()>& Step,
                                      const std::string& Prefix) {
  if (!Alcancavel(Node)) return false;
  if (Guarded(Step, Prefix)) return true;
  // A connection the step lost is reported now, and not opened again by the next step.
  Alcancavel(Node);
  return false;
}

bool TControllerMetadata::Alcancavel(int Node) {
  // Looked up first, so a node already given up costs neither another status check nor a second
  // line.
  if (fora_da_rede_.count(Node)) return false;
  // The parameter hides the method of the same name, hence this->.
  if (this->Node(Node).ConnectionStatus()) return true;
  // Marked before the line is built and logged, so the node stays out even if the reporting
  // throws.
  fora_da_rede_.insert(Node);
  // The name comes from descricoes_ because an entry that could not attach has none. "Filial 1"
  // gives "ERROR: BANCO FILIAL 1 ESTÁ FORA DA REDE | " and then the reason.
  const std::string line = "ERROR: BANCO " + ToUpper(descricoes_.at(static_cast<size_t>(Node))) +
                           " ESTÁ FORA DA REDE | " +
                           LinhaDoMotivo(this->Node(Node).MotivoDaFalha());
  MsgLog(line);
  outcome_.Add(TFailureKind::StructureFailure, line, DbErrorKind::ConnectionLost);
  return false;
}

bool TControllerMetadata::TodosAlcancaveis() {
  bool todos = true;
  // &= evaluates Alcancavel for each node even after a false, so all unreachable ones are reported
  // in one pass; && would stop at the first. Position 0 is not checked.
  for (int node = 1; node < NodeCount(); ++node) todos &= Alcancavel(node);
  return todos;
}

// Call it once per controller: the rows are appended to the register, so a second call would add
// the same databases again.
void TControllerMetadata::createReplicationList() {
  IModelQuery& bancos = Node(0).Query(1);
  std::vector<TTipsConexao> linhas;
  for (bancos.OpenSQL("SELECT * FROM BANCOS"); !bancos.Eof(); bancos.Next())
    linhas.push_back(TipsDoRegistro(bancos, replicator_));
  // All at once: databases that do not answer hold the operation for one connect time-out.
  const std::vector<bool> made = conexoes_->AdicionaConexoes(linhas);
  // Lines descricoes_ up with the register. With three rows all added, NodeCount is 4 and the size
  // becomes 4 - 3 = 1: position 0 gets an empty text and the rows fill 1 to 3.
  descricoes_.resize(static_cast<size_t>(NodeCount()) - linhas.size());
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (!made[i]) throw Error("Não foi possível estabelecer a conexão");
    descricoes_.push_back(linhas[i].Descrition);
  }
}

// The list is stored in the replicator database, so node 0 is queried with the other node's ID. A
// missing row gives the same empty text as a blank list, which callers take as "all tables".
std::string TControllerMetadata::SendList(int Node) {
  IModelQuery& query = this->Node(0).Query(2);
  query.OpenSQL("SELECT TABELASENVIA FROM BANCOS WHERE ID = " +
                std::to_string(this->Node(Node).ID()));
  return query.Eof() ? "" : query.FieldByName("TABELASENVIA").AsString();
}

std::vector<std::string> TControllerMetadata::getSendTables(int Node) {
  const std::string send = SendList(Node);
  if (Trim(send).empty()) return getAllTablesExcept(Node);
  // "clientes,pedidos" gives CLIENTES and PEDIDOS; the names from the branch above keep the
  // catalogue's case.
  return SplitCommaList(ToUpper(send));
}

std::vector<TControllerMetadata::TListedTable> TControllerMetadata::ListedTables(int Node) {
  const std::string send = SendList(Node);
  std::vector<TListedTable> tables;
  if (Trim(send).empty()) {
    // These names were just read from the node's own catalogue, so they need no lookup.
    for (std::string& table : getAllTablesExcept(Node)) tables.push_back({table, table});
    return tables;
  }
  for (std::string& listed : SplitCommaList(send)) {
    std::optional<std::string> name = CatalogueName(this->Node(Node), listed);
    // An entry without a match is kept with an empty Name, so that the caller can tell it is
    // missing. The lookup has to come before this move, which empties listed.
    tables.push_back({std::move(listed), std::move(name)});
  }
  return tables;
}

// Nothing is thrown, so the caller can go on with the remaining tables.
void TControllerMetadata::ReportMissingTable(int Node, const std::string& Listed) {
  const std::string line =
      "ERROR: TABELA " + Listed + " NÃO ENCONTRADA NO BANCO " + this->Node(Node).Descrition();
  MsgLog(line);
  outcome_.Add(TFailureKind::MissingName, line);
}

std::vector<std::string> TControllerMetadata::getAllTablesExcept(int Node) {
  IModelQuery& bancos = this->Node(0).Query(2);
  bancos.OpenSQL("SELECT TABELASEXCETO FROM BANCOS WHERE ID = " +
                 std::to_string(this->Node(Node).ID()));
  const std::vector<std::string> except =
      SplitCommaList(bancos.Eof() ? "" : bancos.FieldByName("TABELASEXCETO").AsString());

  std::vector<std::string> tables;
  IModelQuery& catalogue = this->Node(Node).Query(2);
  catalogue.OpenSQL(
      "select rdb$relation_name as tabela from rdb$relations where rdb$system_flag = 0");
  for (; !catalogue.Eof(); catalogue.Next()) {
    // Firebird can return catalogue names padded with blanks; untrimmed, such a name would match
    // no excepted one.
    const std::string table = TrimRight(catalogue.FieldByName("TABELA").AsString());
    bool excepted = false;
    // Case is ignored, so an excepted "pedidos" leaves out PEDIDOS and a quoted "Pedidos" alike.
    for (const std::string& name : except) excepted = excepted || EqualsIgnoreCase(name, table);
    if (!excepted) tables.push_back(table);
  }
  return tables;
}

// The last argument must be the column that the probe's SQL returns: QTDE here, EXISTE for
// generators and indexes.
bool TControllerMetadata::tableExists(int Node, const std::string& Name) {
  return TModelMetadataMaster::ProbeIsPositive(this->Node(Node).Query(1),
                                               TModelMetadataMaster::TableProbeSQL(Name), "QTDE");
}

bool TControllerMetadata::generatorExists(int Node, const std::string& Name) {
  return TModelMetadataMaster::ProbeIsPositive(
      this->Node(Node).Query(1), TModelMetadataMaster::GeneratorProbeSQL(Name), "EXISTE");
}

bool TControllerMetadata::indexExists(int Node, const std::string& Name) {
  return TModelMetadataMaster::ProbeIsPositive(this->Node(Node).Query(1),
                                               TModelMetadataMaster::IndexProbeSQL(Name), "EXISTE");
}

void TControllerMetadata::keepOpenWhenIdle(int Node) {
  try {
    IModelQuery& query = this->Node(Node).Query(1);
    query.OpenSQL(replication_sql::kLingerQuery);
    // Any value but 0 counts as the database's own setting and is left alone.
    const bool own = query.FieldByName("LINGER").AsInteger() != 0;
    // The same query object runs the statement below, so its result is closed first.
    query.Close();
    if (!own) query.ExecuteSQL(replication_sql::kKeepOpenWhenIdle);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // Only the owner may set it; replication works the same without it, only attaches slower.
  }
}

bool TControllerMetadata::createMissingItems(int Node, const std::vector<TStructureItem>& Items) {
  bool created = false;
  for (const TStructureItem& item : Items) {
    IModelQuery& query = this->Node(Node).Query(1);
    // Probed just before its turn and not all up front, so the check sees what earlier items of
    // the list have created.
    if (TModelMetadataMaster::Exists(query, item)) continue;
    query.ExecuteSQL(item.Ddl);
    created = true;
  }
  return created;
}

}  // namespace replicador
