#include "model/model_metadata_replicador_script.h"

#include <exception>

namespace replicador {

TModelMetadataReplicadorScript::TModelMetadataReplicadorScript(IModelConexaoPtr Connection)
    : conexao_(std::move(Connection)), metadata_master_(TModelMetadataMaster::New(conexao_)) {}

iMetadataReplicadorScriptPtr TModelMetadataReplicadorScript::New(IModelConexaoPtr Connection) {
  return std::make_shared<TModelMetadataReplicadorScript>(std::move(Connection));
}

void TModelMetadataReplicadorScript::SendQuietly(const std::string& Text) {
  try {
    conexao_->Query(1).ExecuteSQL(Text);
  } catch (const std::exception&) {
    // The script tables are an extra of the replicator database: a failure here must not
    // stop the structure operation, and the dependent blocks fail quietly in turn.
  }
}

template <typename Probe>
void TModelMetadataReplicadorScript::CreateUnless(Probe Exists, const std::string& Text) {
  try {
    if (Exists(metadata_master_->Validations())) return;
  } catch (const std::exception&) {
    return;
  }
  SendQuietly(Text);
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarTabelas() {
  CreateUnless([](iMetadataMasterValidations& v) { return v.CheckTable("SCRIPTS"); },
               std::string(" CREATE TABLE SCRIPTS ( ") + " GUUID VARCHAR(32) NOT NULL, " +
                   " DESCRICAO VARCHAR(255), " + " IDRECEIVER INTEGER, " +
                   " SCRIPT BLOB SUB_TYPE 1 SEGMENT SIZE 80, " + " STATUS INTEGER, " +
                   " DATA DATE, " + " HORA TIME) ");
  CreateUnless([](iMetadataMasterValidations& v) { return v.CheckTable("LOG_SCRIPT"); },
               std::string(" CREATE TABLE LOG_SCRIPT ( ") + " GUUID VARCHAR(32) NOT NULL, " +
                   " SCRIPT VARCHAR(32), " + " DATAHORAEXEC TIMESTAMP) ");
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarChaves() {
  CreateUnless([](iMetadataMasterValidations& v) { return v.CheckIndex("PK_SCRIPTS"); },
               std::string(" ALTER TABLE SCRIPTS ") + " ADD CONSTRAINT PK_SCRIPTS " +
                   " PRIMARY KEY (GUUID) ");
  CreateUnless([](iMetadataMasterValidations& v) { return v.CheckIndex("SCRIPTS_IDX1"); },
               std::string(" CREATE INDEX SCRIPTS_IDX1 ") + " ON SCRIPTS (DATA,HORA,IDRECEIVER) ");
  CreateUnless([](iMetadataMasterValidations& v) { return v.CheckIndex("PK_LOG_SCRIPT"); },
               std::string(" ALTER TABLE LOG_SCRIPT ") + " ADD CONSTRAINT PK_LOG_SCRIPT " +
                   " PRIMARY KEY (GUUID) ");
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarTriggers() {
  SendQuietly(std::string(" CREATE OR ALTER TRIGGER SCRIPTS_BI0 FOR SCRIPTS ") +
              " ACTIVE BEFORE INSERT POSITION 0 " + " AS " +
              " declare variable UUID  Varchar(32); " + " begin " +
              " execute procedure get_hex_uuid returning_values :UUID; " + " New.GUUID = :UUID; " +
              " end ");
  SendQuietly(std::string(" CREATE OR ALTER TRIGGER LOG_SCRIPT_BI0 FOR LOG_SCRIPT ") +
              " ACTIVE BEFORE INSERT POSITION 0 " + " AS " +
              " declare variable UUID  Varchar(32); " + " begin " +
              " execute procedure get_hex_uuid returning_values :UUID; " + " New.GUUID = :UUID; " +
              " New.datahoraexec = current_timestamp; " + " end ");
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::Executar() {
  return CriarTabelas().CriarChaves().CriarTriggers();
}

}  // namespace replicador
