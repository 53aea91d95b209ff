#include "controller/backups.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "model/catalogue_names.h"
#include "model/model_block_copy.h"

namespace replicador {
namespace {

constexpr auto kEsperaPelaTrava = std::chrono::milliseconds(200);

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

}  // namespace

// The table is the one of that name in the origin's catalogue (never the configured text
// itself); Select gives the statement that yields its rows, for the catalogue name.
void TBackups::CopiarUmaTabela(const std::string& Titulo, const std::string& Tabela,
                               const IModelConexaoPtr& O, const IModelConexaoPtr& R,
                               const std::function<std::string(const std::string&)>& Select) {
  try {
    const std::optional<std::string> nome = CatalogueName(*O, Tabela);
    if (!nome)
      throw Error("A TABELA " + Tabela + " NÃO EXISTE NO BANCO " + O->Descrition() +
                  " (TABELA IGNORADA)");
    const std::string total =
        O->Query(1)
            .OpenSQL("SELECT COUNT(*) AS TOTAL FROM " + QuoteIdentifier(*nome))
            .FieldByName("TOTAL")
            .AsString();
    needs_.Log(Titulo + " " + O->Descrition() + " -> " + R->Descrition() + " | " + Tabela + "(" +
               total + " Registros)");
    CopyRowsInBlocks(
        *O, *R, {.Select = Select(*nome), .Table = *nome, .InjectBankId = needs_.InjectBankId});
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const std::string line = std::string("ERROR: ") + e.what();
    needs_.Log(line);
    needs_.Outcome.Add(TFailureKind::BackupFailure, line, KindOf(e));
  }
}

iControllerThreadSafePtr TBackups::TravaDoBackup() {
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

void TBackups::Backup(
    const std::string& Tipo, int IdBancoOrigem,
    const std::function<void(const IModelConexaoPtr&, const IModelConexaoPtr&)>& Copiar) {
  const iControllerThreadSafePtr lock = TravaDoBackup();
  needs_.Log("AGUARDE... INICIANDO O BACKUP " + Tipo);
  needs_.Log(
      "ATENÇÃO... ESSE PROCESSO PODE DEMORAR MINUTOS OU HORAS DEPENDENDO DA QUANTIDADE DE "
      "REGISTROS");
  needs_.LoadRegister();
  const std::vector<IModelConexaoPtr>& entries = needs_.Register.ListaConexoes();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->ID() != IdBancoOrigem) continue;
    for (size_t j = 1; j < entries.size(); ++j) {
      if (j == i || !entries[j]->Receive()) continue;
      Copiar(entries[i], entries[j]);
    }
  }
  needs_.Log("===== BACKUP " + Tipo + " FINALIZADO =====");
}

std::string TBackups::BuscarSQLTabela(IModelConexao& Origem, const std::string& Tabela) {
  std::string sql;
  const std::string arquivo = ProgramFile("SQLTABLE.ini");
  if (std::filesystem::exists(arquivo))
    sql = IniFile::Load(arquivo).ReadString(Origem.Descrition(), Tabela, "");
  std::erase(sql, '^');
  return sql;
}

void TBackups::BackupFull(int IdBancoOrigem) {
  Backup("FULL", IdBancoOrigem, [&](const IModelConexaoPtr& O, const IModelConexaoPtr& R) {
    // CopiarBanco: the origin's insert-order list, table by table.
    for (const std::string& tabela : O->TableOrder("I")) {
      if (!O->ConnectionStatus() || !R->ConnectionStatus()) continue;
      if (ToUpper(tabela) == "REPLICACAO") continue;
      // A table with its own statement in SQLTABLE.ini is copied from what that
      // statement selects; any other from its own column list, never another table's.
      const std::function<std::string(const std::string&)> select = [&](const std::string& nome) {
        const std::string sql = BuscarSQLTabela(*O, tabela);
        if (sql.empty())
          return "SELECT " + needs_.Columns(*O, nome) + " FROM " + QuoteIdentifier(nome);
        if (!EhConsulta(sql))
          throw Error("A instrução do SQLTABLE.ini para a tabela " + tabela +
                      " não é uma consulta (SELECT)");
        return sql;
      };
      CopiarUmaTabela("BACKUP FULL", tabela, O, R, select);
    }
  });
}

void TBackups::BackupTable(const std::string& Table, int IdBancoOrigem) {
  Backup("TABLE", IdBancoOrigem, [&](const IModelConexaoPtr& O, const IModelConexaoPtr& R) {
    // CopiarTabela
    if (!O->ConnectionStatus() || !R->ConnectionStatus()) return;
    const std::function<std::string(const std::string&)> select = [&](const std::string& nome) {
      return "SELECT " + needs_.Columns(*O, nome) + " FROM " + QuoteIdentifier(nome);
    };
    CopiarUmaTabela("BACKUP TABLE", Table, O, R, select);
  });
}

}  // namespace replicador
