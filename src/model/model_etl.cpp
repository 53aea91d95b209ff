#include "model/model_etl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/keyed_rows_reader.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/refused_rows.h"
#include "model/scoped_transaction.h"

namespace replicador {
TModelETL::TModelETL(IModelConexaoPtr provider, IModelConexaoPtr destination)
    : FConexaoProvider(std::move(provider)), FConexaoDestino(std::move(destination)) {}

IModelETLPtr TModelETL::New(IModelConexaoPtr provider, IModelConexaoPtr destination) {
  return std::make_shared<TModelETL>(std::move(provider), std::move(destination));
}

IModelETL& TModelETL::Log(TEvLog value) {
  FLog = std::move(value);
  return *this;
}
IModelETL& TModelETL::InjectBankId(bool value) {
  FInjectBankId = value;
  return *this;
}

std::string TModelETL::Upsert(const std::string& Tabela, const std::string& Colunas,
                              const std::string& Parametros, const std::string& Chaves) const {
  if (FInjectBankId)
    return "UPDATE OR INSERT INTO " + Tabela + "(" + Colunas + ", RPL_IDFILIAL) VALUES (" +
           Parametros + ", " + std::to_string(FConexaoProvider->ID()) + ") matching (" + Chaves +
           ")";
  return "UPDATE OR INSERT INTO " + Tabela + "(" + Colunas + ") VALUES (" + Parametros +
         ") matching (" + Chaves + ")";
}

// Called from the handler of the failure: ends by rethrowing that very error, so the caller
// sees its message and kind.
void TModelETL::ErroNoBloco(const std::string& message) {
  GravarLog("!!!!!!! Erro na Insercao !!!!!!!");
  GravarLog(message);
  GravarLog("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
}

void TModelETL::Falhou(const std::exception& error) {
  ErroNoBloco(error.what());
  throw;
}

namespace {

// The destination's write keeps a query object of its own, so a cycle prepares each table's
// upsert once instead of making new objects per part.
constexpr int kDestinationWrite = 6;

}  // namespace

void TModelETL::ExecutaETL(const TKeyedRows& Rows) {
  // A regular column name is its own parameter name (the log shows it); any other gets a
  // positional one, since quoted names cannot be parameter names.
  std::vector<std::string> parametros;
  for (size_t i = 0; i < Rows.Columns.size(); ++i)
    parametros.push_back(":" + (QuoteIdentifier(Rows.Columns[i]) == Rows.Columns[i]
                                    ? Rows.Columns[i]
                                    : "P" + std::to_string(i)));
  IModelQuery& destination = FConexaoDestino->Query(kDestinationWrite);
  std::exception_ptr depois_da_parte;
  try {
    TKeyedRowsReader leitor(FConexaoProvider, Rows);
    // The same statement as the previous transfer keeps its prepared form and block executor.
    const std::string upsert = Upsert(QuoteIdentifier(Rows.Table), QuotedList(Rows.Columns),
                                      Join(parametros, ","), QuotedList(Rows.DestinationKey));
    if (destination.SQLText() != upsert) destination.SQL(upsert);
    GravarLog("===== Insercao de Registro =====");
    GravarLog(destination.SQLText() + "\r\n");
    auto escrever = [&](const TPartRows& parte) {
      const std::vector<std::vector<Value>>& lidas = parte.Rows;
      TScopedTransaction transaction(*FConexaoDestino);
      const size_t n = lidas.size();
      TParams& params = destination.Params();
      params.SetArraySize(n);
      for (size_t row = 0; row < n; ++row)
        for (size_t i = 0; i < Rows.Columns.size(); ++i) params[i].SetValue(row, lidas[row][i]);
      GravarLogLinhas(parte.Values);
      if (n > 0) destination.Execute(n, 0);
      transaction.Commit();
    };
    // What the caller does with a written part is not a failure of the transfer.
    auto feita = [&](size_t begin, size_t end) {
      if (depois_da_parte) return;
      try {
        if (Rows.PartDone) Rows.PartDone(begin, end);
      } catch (...) {
        depois_da_parte = std::current_exception();
      }
    };
    // A refused part is written again in pieces, read afresh, while no read ahead holds the
    // provider's query objects.
    const TRefusalSplit separar{
        [&](size_t begin, size_t end) { escrever(*leitor.Read(begin, end)); }, feita,
        [&](size_t index, const std::exception& error) {
          ErroNoBloco(error.what());
          Rows.RowRefused(index, error);
        }};
    // The provider reads the next part while the destination writes this one: the work of the
    // two databases overlaps instead of taking turns.
    TPartRowsPtr adiantada;
    if (!Rows.Keys.empty()) leitor.ReadAhead(0);
    for (size_t begin = 0; begin < Rows.Keys.size() && !depois_da_parte;
         begin = leitor.PartEnd(begin)) {
      const size_t end = leitor.PartEnd(begin);
      const TPartRowsPtr lida = adiantada ? std::exchange(adiantada, nullptr) : leitor.Ahead();
      if (end < Rows.Keys.size()) leitor.ReadAhead(end);
      try {
        escrever(*lida);
      } catch (const std::exception& e) {
        if (!Rows.RowRefused || !IsRowRefusal(e)) throw;
        if (leitor.ReadingAhead()) adiantada = leitor.Ahead();
        SplitRefusedWrite(separar, begin, end, e);
        continue;
      }
      feita(begin, end);
    }
    if (!depois_da_parte) GravarLog("===== Inserido com Sucesso =====");
  } catch (const std::exception& e) {
    Falhou(e);
  }
  if (depois_da_parte) std::rethrow_exception(depois_da_parte);
}

IModelETLPtr TModelFactory::NewETL(IModelConexaoPtr ConexaoProvider,
                                   IModelConexaoPtr ConexaoDestino) {
  return TModelETL::New(std::move(ConexaoProvider), std::move(ConexaoDestino));
}

}  // namespace replicador
