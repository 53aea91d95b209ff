#include <filesystem>
#include <system_error>

#include "common/comma_list.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/controller_metadata.h"

namespace replicador {

namespace {

constexpr char kInsertOrderFile[] = "TABLE_INSERT_ORDER.ini";
constexpr char kDeleteOrderFile[] = "TABLE_DELETE_ORDER.ini";
constexpr char kFieldsFile[] = "FIELDS.ini";

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

// The order files are templates for the operator: generated from the catalogue's listing and
// never touched again once they exist, so hand-made orders survive later runs. Hence they wait
// for a run that reaches every database: a database left out would never get its section.
void TControllerMetadata::createTablesPriority() {
  if (!TodosAlcancaveis()) return;
  for (const char* name : {kInsertOrderFile, kDeleteOrderFile}) {
    const std::string path = ProgramFile(name);
    if (FileExists(path)) continue;
    IniFile file;
    bool written = false;
    for (int node = 1; node < NodeCount(); ++node) {
      IModelQuery& catalogue = Node(node).Query(2);
      catalogue.OpenSQL(
          "select rdb$relation_name as tabela from rdb$relations where rdb$system_flag = 0");
      for (int counter = 0; !catalogue.Eof(); catalogue.Next(), ++counter) {
        file.WriteString(Node(node).Descrition(), std::to_string(counter),
                         TrimRight(catalogue.FieldByName("TABELA").AsString()));
        written = true;
      }
    }
    if (written) file.Save(path);
  }
}

void TControllerMetadata::createFieldsConfig() {
  const std::string path = ProgramFile(kFieldsFile);
  if (FileExists(path) || !TodosAlcancaveis()) return;
  IniFile file;
  bool written = false;
  for (int node = 1; node < NodeCount(); ++node) {
    if (Node(node).TableSend().empty()) continue;
    for (const std::string& table : SplitCommaList(Node(node).TableSend())) {
      file.WriteString(Node(node).Descrition(), table, "*");
      written = true;
    }
  }
  if (written) file.Save(path);
}

void TControllerMetadata::deleteTableIniOrder() {
  for (const char* name : {kInsertOrderFile, kDeleteOrderFile}) {
    std::error_code ignored;
    std::filesystem::remove(ProgramFile(name), ignored);
  }
}

}  // namespace replicador
