#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_replicacao.h"
#include "model/catalogue_names.h"
#include "model/model_block_copy.h"

namespace replicador {
namespace {

using Mensagem = std::function<void(const std::string&)>;

// A statement of SQLTABLE.ini replaces the table's plain SELECT; only a query may stand there,
// since the copy runs it on the origin.
bool EhConsulta(const std::string& sql) {
  std::string first;
  for (char c : Trim(sql)) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    first += c;
  }
  return EqualsIgnoreCase(first, "SELECT") || EqualsIgnoreCase(first, "WITH");
}

// Counts, announces and copies one table from origin O to receiver R. The table is the one of
// that name in the origin's catalogue (never the configured text itself); Select gives the
// statement that yields its rows, for the catalogue name. Any error becomes one "ERROR: " line,
// recorded in the backup's outcome.
void CopiarUmaTabela(const std::string& titulo, const std::string& tabela,
                     const IModelConexaoPtr& O, const IModelConexaoPtr& R,
                     const std::function<std::string(const std::string&)>& Select,
                     bool injectBankId, const Mensagem& msg, TOutcomeRecord& outcome) {
  try {
    const std::optional<std::string> nome = CatalogueName(*O, tabela);
    if (!nome)
      throw Error("A TABELA " + tabela + " NÃO EXISTE NO BANCO " + O->Descrition() +
                  " (TABELA IGNORADA)");
    const std::string total =
        O->Query(1)
            .OpenSQL("SELECT COUNT(*) AS TOTAL FROM " + QuoteIdentifier(*nome))
            .FieldByName("TOTAL")
            .AsString();
    msg(titulo + " " + O->Descrition() + " -> " + R->Descrition() + " | " + tabela + "(" + total +
        " Registros)");
    CopyRowsInBlocks(*O, *R,
                     {.Select = Select(*nome), .Table = *nome, .InjectBankId = injectBankId});
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const std::string line = std::string("ERROR: ") + e.what();
    msg(line);
    outcome.Add(TFailureKind::BackupFailure, line, KindOf(e));
  }
}

}  // namespace

namespace {
constexpr auto kEsperaPelaTrava = std::chrono::milliseconds(200);
}  // namespace

iControllerThreadSafePtr TControllerReplicacao::TravaDoBackup() {
  iControllerThreadSafePtr lock = TControllerThreadSafe::New();
  for (;;) {
    try {
      lock->Enter();
      return lock;
    } catch (const EAbort&) {
      // A running cycle: wait for its end. A lock whose holder died is cleared on the way.
      TControllerThreadSafe::New()->Release();
      std::this_thread::sleep_for(kEsperaPelaTrava);
    }
  }
}

// Both backups: the lock, the start messages, the register, then Copiar for every pair of the
// origin (every entry whose ID is IdBancoOrigem) and a receiving entry from position 1 on.
void TControllerReplicacao::Backup(
    const std::string& Tipo, int IdBancoOrigem,
    const std::function<void(int, const IModelConexaoPtr&, const IModelConexaoPtr&)>& Copiar) {
  const iControllerThreadSafePtr lock = TravaDoBackup();
  MsgLog("AGUARDE... INICIANDO O BACKUP " + Tipo);
  MsgLog(
      "ATENÇÃO... ESSE PROCESSO PODE DEMORAR MINUTOS OU HORAS DEPENDENDO DA QUANTIDADE DE "
      "REGISTROS");
  CarregarBancos();
  ConectarBancos();
  for (int i = 0; i < BancoCount(); ++i) {
    if (Banco(i).ID() != IdBancoOrigem) continue;
    for (int j = 1; j < BancoCount(); ++j) {
      if (j == i || !Banco(j).Receive()) continue;
      Copiar(i, Entry(i), Entry(j));
    }
  }
  MsgLog("===== BACKUP " + Tipo + " FINALIZADO =====");
}

void TControllerReplicacao::BackupFull(const std::string& /*ApplicationName*/, int IdBancoOrigem) {
  const Mensagem msg = [this](const std::string& text) { MsgLog(text); };
  Backup("FULL", IdBancoOrigem, [&](int i, const IModelConexaoPtr& O, const IModelConexaoPtr& R) {
    // CopiarBanco: the origin's insert-order list, table by table.
    for (const std::string& tabela : O->TableOrder("I")) {
      if (!O->ConnectionStatus() || !R->ConnectionStatus()) continue;
      if (ToUpper(tabela) == "REPLICACAO") continue;
      // A table with its own statement in SQLTABLE.ini is copied from what that
      // statement selects; any other from its own column list, never another table's.
      const std::function<std::string(const std::string&)> select = [&](const std::string& nome) {
        const std::string sql = BuscarSQLTabela(i, tabela);
        if (sql.empty())
          return "SELECT " + BuscarCampos(*O, nome) + " FROM " + QuoteIdentifier(nome);
        if (!EhConsulta(sql))
          throw Error("A instrução do SQLTABLE.ini para a tabela " + tabela +
                      " não é uma consulta (SELECT)");
        return sql;
      };
      CopiarUmaTabela("BACKUP FULL", tabela, O, R, select, FInjectBankId, msg, FMemory->Outcome);
    }
  });
}

void TControllerReplicacao::BackupTable(const std::string& /*ApplicationName*/,
                                        const std::string& Table, int IdBancoOrigem) {
  const Mensagem msg = [this](const std::string& text) { MsgLog(text); };
  Backup("TABLE", IdBancoOrigem, [&](int, const IModelConexaoPtr& O, const IModelConexaoPtr& R) {
    // CopiarTabela
    if (!O->ConnectionStatus() || !R->ConnectionStatus()) return;
    const std::function<std::string(const std::string&)> select = [&](const std::string& nome) {
      return "SELECT " + BuscarCampos(*O, nome) + " FROM " + QuoteIdentifier(nome);
    };
    CopiarUmaTabela("BACKUP TABLE", Table, O, R, select, FInjectBankId, msg, FMemory->Outcome);
  });
}

}  // namespace replicador
