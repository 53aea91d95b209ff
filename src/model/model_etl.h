#pragma once
#include "model/interfaces.h"

namespace replicador {

// Row transfer between a provider and a destination connection.
class TModelETL : public IModelETL {
 public:
  TModelETL(IModelConexaoPtr provider, IModelConexaoPtr destination);
  static IModelETLPtr New(IModelConexaoPtr provider, IModelConexaoPtr destination);

  IModelETL& Log(TEvLog value) override;
  IModelETL& EmailErro(TEvLog value) override;
  IModelETL& InjectBankId(bool value) override;
  void ExecutaETL(const std::string& Tabela, const std::string& Fields, const std::string& Where,
                  int Limit, int IDBanco, int IDReceiver) override;
  void ExecutaETL(const std::string& aSQL, const std::string& Tabela, const std::string& Where,
                  const std::string& Group, const std::string& OrderBy, bool Delete,
                  const std::string& FieldsToSQL) override;

 private:
  // Passes the text to the message callback when one is set; neither transfer writes it.
  void MsgLog(const std::string& value);

  IModelConexaoPtr FConexaoProvider;
  IModelConexaoPtr FConexaoDestino;
  bool FInjectBankId = false;
  TEvLog FLog;
  TEvLog FEmailErro;
};

}  // namespace replicador
