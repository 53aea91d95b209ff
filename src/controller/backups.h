#pragma once
#include <functional>
#include <string>

#include "controller/action_outcome.h"
#include "controller/controller_conexao.h"
#include "controller/controller_thread_safe.h"

namespace replicador {

// The full and per-table backups (BackupFull and BackupTable of IControllerReplicator), apart
// from the cycle's steps.
// Needs: the controller's register, which LoadRegister fills (the replicator database at
// position 0, then one entry per BANCOS row), the log, the outcome record, a table's column
// list (FIELDS.ini and the catalogue) and whether to stamp the origin's ID.
// Guarantees: takes the run lock, waiting for a running cycle to end, and holds it while it
// copies; copies every table of the origin (each entry whose ID is IdBancoOrigem) to every
// receiving entry, table by table; a table's failure is one "ERROR: " line, recorded as a
// BackupFailure, and the other tables go on; raises only what loading the register raises
// (and EAbort). Runs on the caller's thread; one object serves one backup.
class TBackups {
 public:
  struct TNeeds {
    IControllerConexao& Register;
    std::function<void()> LoadRegister;
    std::function<void(const std::string&)> Log;
    TOutcomeRecord& Outcome;
    std::function<std::string(IModelConexao&, const std::string&)> Columns;
    bool InjectBankId = false;
  };

  explicit TBackups(TNeeds Needs) : needs_(std::move(Needs)) {}

  void BackupFull(int IdBancoOrigem);
  void BackupTable(const std::string& Table, int IdBancoOrigem);

 private:
  // Backups hold the run lock too, waiting for a running cycle to end: a cycle that deleted a
  // row on a receiver while a backup copied it there from an older read would leave it behind.
  static iControllerThreadSafePtr TravaDoBackup();
  // The lock, the start messages, the register, then Copiar for every pair of the origin and a
  // receiving entry from position 1 on.
  void Backup(const std::string& Tipo, int IdBancoOrigem,
              const std::function<void(const IModelConexaoPtr&, const IModelConexaoPtr&)>& Copiar);
  // The origin's own statement for the table in SQLTABLE.ini; empty when it has none.
  static std::string BuscarSQLTabela(IModelConexao& Origem, const std::string& Tabela);
  // Counts, announces and copies one table; any error becomes one "ERROR: " line.
  void CopiarUmaTabela(const std::string& Titulo, const std::string& Tabela,
                       const IModelConexaoPtr& O, const IModelConexaoPtr& R,
                       const std::function<std::string(const std::string&)>& Select);

  TNeeds needs_;
};

}  // namespace replicador
