#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "test_server.h"

namespace replicador::test {

// A replicator database in a fresh folder, the structure controllers built on it and the lines
// they report. The folder is the program folder, so the generated files land there, and the
// process name of every attachment the controllers open contains the application name.
class StructureFixture {
 public:
  static constexpr const char* kApplication = "Replicador.exe";

  StructureFixture() {
    SetProgramFolder(folder.path());
    // The run lock of a cycle lives in the working directory.
    previous_directory_ = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    replicator = ServerTips(folder.File("replicator.fdb"), 0, "Local");
    replicator.ProcessName = folder.path() + "/" + kApplication;
    CreateDatabase(replicator);
  }
  ~StructureFixture() {
    FlushLog();
    std::error_code ignored;
    std::filesystem::current_path(previous_directory_, ignored);
  }

  std::shared_ptr<TControllerMetadata> Controller(bool injectBankId = false) {
    IControllerMetadataPtr made = TControllerMetadata::New(replicator);
    made->Log([this](const std::string& line) { lines.push_back(line); });
    made->InjectBankId(injectBankId);
    return std::static_pointer_cast<TControllerMetadata>(made);
  }

  // A new node database registered in BANCOS; returns its connection parameters.
  TTipsConexao AddNode(int id, const std::string& description, bool send, bool receive,
                       const std::string& tablesSend = "", const std::string& tablesExcept = "",
                       const std::string& tablesReceive = "") {
    TTipsConexao node = ServerTips(folder.File(description + ".fdb"), id, description);
    CreateDatabase(node);
    RunSql(replicator,
           "INSERT INTO BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, ROLE, PORT, ENVIAR, "
           "RECEBER, PRIORIDADE, TABELASENVIA, TABELASEXCETO, TABELASRECEBE) VALUES (" +
               std::to_string(id) + ", " + QuotedStr(description) + ", " + QuotedStr(node.Server) +
               ", " + QuotedStr(node.Database) + ", " + QuotedStr(node.UserName) + ", " +
               QuotedStr(node.Password) + ", NULL, " + node.Port + ", " + (send ? "1" : "0") +
               ", " + (receive ? "1" : "0") + ", " + std::to_string(id) + ", " +
               QuotedStr(tablesSend) + ", " + QuotedStr(tablesExcept) + ", " +
               QuotedStr(tablesReceive) + ")");
    return node;
  }

  // The first column of every row of a query, as text.
  static std::vector<std::string> Column(const TTipsConexao& tips, const std::string& sql) {
    TTipsConexao own = tips;
    own.ProcessName = "replicador-test-client";
    TModelConexao connection(own);
    connection.Connected(true);
    IModelQuery& query = connection.Query(0);
    std::vector<std::string> values;
    for (query.SQL(sql).Open(); !query.Eof(); query.Next())
      values.push_back(TrimRight(query.Field(0).AsString()));
    return values;
  }

  TempFolder folder;
  TTipsConexao replicator;
  std::vector<std::string> lines;

 private:
  std::string previous_directory_;
};

}  // namespace replicador::test
