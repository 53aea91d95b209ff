#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "model/interfaces.h"

namespace replicador {

// The scheduled-scripts pass for one receiving database: runs every due script of SCRIPTS on
// the receiver and records each run in LOG_SCRIPT of the replicator database.
class iModelScripts {
 public:
  virtual ~iModelScripts() = default;
  virtual iModelScripts& Log(TEvLog Value) = 0;
  // Where a failing statement's ERROR line also goes (the cycle's error mail); none: nowhere.
  virtual iModelScripts& EmailErro(TEvLog Value) = 0;
  // Runs the pass. Nothing is raised: a pass that cannot go on ends quietly.
  virtual iModelScripts& Executar() = 0;
};
using iModelScriptsPtr = std::shared_ptr<iModelScripts>;

class TReplicadorModelScripts : public iModelScripts {
 public:
  TReplicadorModelScripts(IModelConexaoPtr Replicator, IModelConexaoPtr Destiny);
  static iModelScriptsPtr New(IModelConexaoPtr Replicator, IModelConexaoPtr Destiny);

  iModelScripts& Log(TEvLog Value) override;
  iModelScripts& EmailErro(TEvLog Value) override;
  iModelScripts& Executar() override;
  // Opens the selection of the receiver's due scripts on the replicator's query 1.
  TReplicadorModelScripts& BuscarRegistros();
  // Records the run of the script at the current row of the selection.
  TReplicadorModelScripts& RegistrarExecucao();
  // The selection text for a receiver id (also what goes to the daily log); without one, the
  // due scripts of every receiver.
  static std::string SelectionText(std::optional<int> receiver_id);

 private:
  void MsgLog(const std::string& text);
  // Runs every statement of the script on the receiver; a failing statement is written to the
  // daily log, reported as an ERROR line (and mailed) and the rest go on. Raises only when the
  // receiver cannot be reached at all.
  void RunScript(const std::string& description, const std::string& script);

  IModelConexaoPtr FConexao;
  IModelConexaoPtr FDestiny;
  TEvLog FLog;
  TEvLog FEmailErro;
};

// The receivers that have scripts due now, in one read of SCRIPTS on the replicator database
// (its query 1), so that a cycle visits only their pairs for scripts. Raises only when the
// replicator database is lost; nothing is due where the script tables cannot be read.
std::set<int> ReceptoresComScripts(const IModelConexaoPtr& Replicator);

}  // namespace replicador
