#include "model/model_etl.h"

#include "common/comma_list.h"
#include "common/error.h"
#include "common/sql_text.h"
#include "model/model_conexao.h"
#include "model/model_log.h"

namespace replicador {
namespace {

// ":A,:B" for the columns A, B.
std::string ParameterList(const std::vector<std::string>& columns) {
  std::vector<std::string> params;
  params.reserve(columns.size());
  for (const std::string& column : columns) params.push_back(":" + column);
  return JoinCommaList(params);
}

// For every parameter, the provider column that feeds it (by name, as the parameter says).
std::vector<int> ProviderColumnsOf(IModelQuery& provider, const TParams& params) {
  std::vector<int> columns(params.Count(), -1);
  for (size_t p = 0; p < params.Count(); ++p) {
    for (int c = 0; c < provider.FieldCount(); ++c) {
      if (EqualsIgnoreCase(provider.FieldName(c), params[p].Name())) {
        columns[p] = c;
        break;
      }
    }
    if (columns[p] < 0) throw Error("Field '" + params[p].Name() + "' not found");
  }
  return columns;
}

}  // namespace

TModelETL::TModelETL(IModelConexaoPtr provider, IModelConexaoPtr destination)
    : FConexaoProvider(std::move(provider)), FConexaoDestino(std::move(destination)) {}

IModelETLPtr TModelETL::New(IModelConexaoPtr provider, IModelConexaoPtr destination) {
  return std::make_shared<TModelETL>(std::move(provider), std::move(destination));
}

IModelETL& TModelETL::Log(TEvLog value) {
  FLog = std::move(value);
  return *this;
}
IModelETL& TModelETL::EmailErro(TEvLog value) {
  FEmailErro = std::move(value);
  return *this;
}
IModelETL& TModelETL::InjectBankId(bool value) {
  FInjectBankId = value;
  return *this;
}

void TModelETL::MsgLog(const std::string& value) {
  if (FLog) FLog(value);
}

void TModelETL::ExecutaETL(const std::string& Tabela, const std::string& Fields,
                           const std::string& Where, int /*Limit*/, int IDBanco, int IDReceiver) {
  IModelQuery& provider = FConexaoProvider->Query(1);
  provider.OpenSQL("SELECT " + Fields + " FROM " + Tabela + " " + Where);
  const size_t n = static_cast<size_t>(provider.RecordCount());
  const std::string parameters = ParameterList(SplitCommaList(Fields));
  bool in_transaction = false;
  try {
    FConexaoDestino->StartTransaction();
    in_transaction = true;
    IModelQuery& destination = FConexaoDestino->Query(2);
    destination.SQL("INSERT INTO " + Tabela + "(IDBANCO, IDRECEIVER, " + Fields + ") VALUES (" +
                    std::to_string(IDBanco) + ", " + std::to_string(IDReceiver) + ", " +
                    parameters + ")");
    // All rows go in one array execution: the data layer sends them in as few round trips as
    // it can, and the cache trigger still sees one insert per row.
    TParams& params = destination.Params();
    const std::vector<int> columns = ProviderColumnsOf(provider, params);
    params.SetArraySize(n);
    provider.First();
    for (size_t row = 0; row < n; ++row, provider.Next()) {
      for (size_t p = 0; p < params.Count(); ++p)
        params[p].SetValue(row, provider.Field(columns[p]));
    }
    if (n > 0) destination.Execute(n, 0);
    FConexaoDestino->Commit();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (in_transaction) FConexaoDestino->Rollback();
    throw Error(message);
  }
}

void TModelETL::ExecutaETL(const std::string& aSQL, const std::string& Tabela,
                           const std::string& Where, const std::string& Group,
                           const std::string& OrderBy, bool /*Delete*/,
                           const std::string& FieldsToSQL) {
  IModelQuery& destination = FConexaoDestino->Query(FConexaoDestino->QueryCount());
  IModelQuery& provider = FConexaoProvider->Query(2);
  provider.OpenSQL("SELECT " + FieldsToSQL + " " + aSQL + " FROM " + Tabela + " " + Where + " " +
                   Group + " " + OrderBy);
  const size_t n = static_cast<size_t>(provider.RecordCount());
  const std::string parameters = ParameterList(SplitCommaList(aSQL));
  const std::string keys = JoinCommaList(FConexaoDestino->GetPrimaryKeys(Tabela));

  std::string message;
  try {
    FConexaoDestino->StartTransaction();
    if (FInjectBankId) {
      destination.SQL("UPDATE OR INSERT INTO " + Tabela + "(" + aSQL + ", RPL_IDFILIAL) VALUES (" +
                      parameters + ", " + std::to_string(FConexaoProvider->ID()) + ") matching (" +
                      keys + ")");
    } else {
      destination.SQL("UPDATE OR INSERT INTO " + Tabela + "(" + aSQL + ") VALUES (" + parameters +
                      ") matching (" + keys + ")");
    }
    GravarLog("===== Insercao de Registro =====");
    GravarLog(destination.SQLText() + "\r\n");

    TParams& params = destination.Params();
    params.SetArraySize(n);
    provider.First();
    const int columns = provider.FieldCount();
    for (size_t row = 0; row < n; ++row) {
      for (int i = 0; i < columns; ++i) {
        if (static_cast<size_t>(i) >= params.Count())
          throw Error("Parameter index " + std::to_string(i) + " out of range");
        TParam& param = params[static_cast<size_t>(i)];
        const Value& value = provider.FieldByName(param.Name());
        param.SetValue(row, value);
        if (LogValues() && value.ShowsAsText()) GravarLog(param.Name() + " : " + value.AsString());
      }
      provider.Next();
    }
    if (n > 0) destination.Execute(n, 0);
    FConexaoDestino->Commit();
    GravarLog("===== Inserido com Sucesso =====");
    return;
  } catch (const std::exception& e) {
    message = e.what();
  }

  GravarLog("!!!!!!! Erro na Insercao !!!!!!!");
  GravarLog(message);
  GravarLog("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
  FConexaoDestino->Rollback();
  if (FEmailErro) {
    GravarLog(">>>>>>>>> Enviando e-mail com o erro encontrado. <<<<<<<<<");
    try {
      FEmailErro("Erro: " + message);
    } catch (const std::exception& e) {
      GravarLog(std::string("Erro ao enviar email: ") + e.what());
    }
  }
  throw Error(message);
}

IModelETLPtr TModelFactory::NewETL(IModelConexaoPtr ConexaoProvider,
                                   IModelConexaoPtr ConexaoDestino) {
  return TModelETL::New(std::move(ConexaoProvider), std::move(ConexaoDestino));
}

}  // namespace replicador
