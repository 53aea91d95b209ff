#pragma once
#include <exception>

#include "model/interfaces.h"

namespace replicador {

// Row transfer between a provider and a destination connection (contract: IModelETL).
class TModelETL : public IModelETL {
 public:
  TModelETL(IModelConexaoPtr provider, IModelConexaoPtr destination);
  static IModelETLPtr New(IModelConexaoPtr provider, IModelConexaoPtr destination);

  IModelETL& Log(TEvLog value) override;
  IModelETL& InjectBankId(bool value) override;
  void ExecutaETL(const TKeyedRows& Rows) override;

 private:
  // "UPDATE OR INSERT INTO T(cols) VALUES (params) matching (keys)" on the destination.
  std::string Upsert(const std::string& Tabela, const std::string& Colunas,
                     const std::string& Parametros, const std::string& Chaves) const;
  // The error block of the daily log.
  static void ErroNoBloco(const std::string& message);
  // Logs the error block of the failure being handled, then rethrows that very error (message
  // and kind). Call it from the handler only, once the transfer's scoped transaction has rolled
  // the destination back on the way out.
  [[noreturn]] void Falhou(const std::exception& error);

  IModelConexaoPtr FConexaoProvider;
  IModelConexaoPtr FConexaoDestino;
  bool FInjectBankId = false;
  TEvLog FLog;
};

}  // namespace replicador
