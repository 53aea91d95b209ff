#include "model/model_etl.h"

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/key_text.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/refused_rows.h"
#include "model/scoped_transaction.h"
#include "model/value_log_lines.h"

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
IModelETL& TModelETL::EmailErro(TEvLog value) {
  FEmailErro = std::move(value);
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
  const std::string message = error.what();
  ErroNoBloco(message);
  if (FEmailErro) {
    GravarLog(">>>>>>>>> Enviando e-mail com o erro encontrado. <<<<<<<<<");
    try {
      FEmailErro("Erro: " + message);
    } catch (const std::exception& e) {
      GravarLog(std::string("Erro ao enviar email: ") + e.what());
    }
  }
  throw;
}

namespace {

// The provider's read and the destination's write keep query objects of their own, so a
// cycle prepares each table's two statements once instead of making new objects per part.
constexpr int kProviderKeyRead = 5;
constexpr int kDestinationWrite = 6;
constexpr int kProviderPackedRead = 4;
// Keys per select of the provider's rows, by a one-column key and by a composite one.
constexpr size_t kKeysPerRead = 100;
constexpr size_t kCompositeKeysPerRead = 50;

std::string QuotedList(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) quoted.push_back(QuoteIdentifier(name));
  return Join(quoted, ",");
}

}  // namespace

void TModelETL::ExecutaETL(const TKeyedRows& Rows) {
  const std::string tabela = QuoteIdentifier(Rows.Table);
  const std::string colunas = QuotedList(Rows.Columns);
  // A regular column name is its own parameter name (the log shows it); any other gets a
  // positional one, since quoted names cannot be parameter names.
  std::vector<std::string> parametros;
  for (size_t i = 0; i < Rows.Columns.size(); ++i)
    parametros.push_back(":" + (QuoteIdentifier(Rows.Columns[i]) == Rows.Columns[i]
                                    ? Rows.Columns[i]
                                    : "P" + std::to_string(i)));
  const size_t part = std::max<size_t>(Rows.PartSize, 1);

  // The provider is only read: in its reading transaction, no transaction of its own per read.
  IModelQuery& provider =
      FConexaoProvider->Query(kProviderKeyRead).ReadsWithoutOwnTransaction(true);
  IModelQuery& destination = FConexaoDestino->Query(kDestinationWrite);
  std::exception_ptr depois_da_parte;
  try {
    // The same statement as the previous transfer keeps its prepared form and block executor.
    const std::string upsert =
        Upsert(tabela, colunas, Join(parametros, ","), QuotedList(Rows.DestinationKey));
    if (destination.SQLText() != upsert) destination.SQL(upsert);
    GravarLog("===== Insercao de Registro =====");
    GravarLog(destination.SQLText() + "\r\n");
    // A part is read in one request: a block that takes the part's keys packed into its input
    // and returns their rows (two round trips, where selects of bound keys cost two per
    // hundred keys). Keys that cannot travel packed, and tables the block cannot describe (an
    // ARRAY column has no PSQL variable), are read in selects of a few keys each: the server's
    // time to prepare and to run "K IN (...)" grows faster than the number of keys (1,000
    // rows: 63 ms in one select of 1,000 keys, 12 ms in ten of 100).
    const std::string packed_read = PackedKeyRead(Rows.Table, Rows.Columns, Rows.ProviderKey);
    bool packed_readable = true;
    // Each statement the transfer reads with stands once in the daily log.
    bool packed_logged = false, select_logged = false;
    const size_t por_leitura =
        std::min(part, Rows.ProviderKey.size() == 1 ? kKeysPerRead : kCompositeKeysPerRead);
    const std::string select =
        "SELECT " + colunas + " FROM " + tabela + BoundKeySelection(Rows.ProviderKey, por_leitura);
    // The provider reads the next part while the destination writes this one: the work of
    // the two databases overlaps instead of taking turns. The part's value lines are formatted
    // there too, off the writing path.
    auto ler_resultado = [&](IModelQuery& leitura, std::vector<std::vector<Value>>& lidas) {
      leitura.Open();
      if (leitura.FieldCount() != static_cast<int>(Rows.Columns.size()))
        throw Error("Column count differs from the column list of " + Rows.Table);
      leitura.TakeAllRows(lidas);
      leitura.Close();
    };
    auto ler_empacotadas = [&](const std::vector<std::string>& entradas,
                               std::vector<std::vector<Value>>& lidas) {
      IModelQuery& leitura =
          FConexaoProvider->Query(kProviderPackedRead).ReadsWithoutOwnTransaction(true);
      try {
        if (leitura.SQLText() != packed_read) leitura.Block(packed_read, {"RPL$P"});
        if (!std::exchange(packed_logged, true)) GravarLog(packed_read);
        for (const std::string& entrada : entradas) {
          leitura.Params()[0].SetValue(Value::Text(entrada));
          ler_resultado(leitura, lidas);
        }
        return true;
      } catch (const DbError& e) {
        if (e.connection_lost()) throw;
        packed_readable = false;
        lidas.clear();
        return false;
      }
    };
    auto ler = [&](size_t begin, size_t end) {
      auto parte = std::make_shared<TPartRows>();
      std::vector<std::vector<Value>>& lidas = parte->Rows;
      const std::optional<std::vector<std::string>> entradas =
          packed_readable ? PackKeys(Rows.Keys, begin, end) : std::nullopt;
      if (!entradas || !ler_empacotadas(*entradas, lidas)) {
        if (provider.SQLText() != select) provider.SQL(select);
        if (!std::exchange(select_logged, true)) GravarLog(select);
        for (size_t de = begin; de < end; de += por_leitura) {
          BindKeys(provider.Params(), Rows.Keys, de, std::min(end, de + por_leitura), por_leitura);
          ler_resultado(provider, lidas);
        }
      }
      if (LogValues())
        for (const std::vector<Value>& row : lidas) AddValueLines(parte->Values, Rows.Columns, row);
      return TPartRowsPtr(std::move(parte));
    };
    auto ler_parte = [&](size_t begin, size_t end) {
      if (!Rows.ReadPart) return ler(begin, end);
      return Rows.ReadPart(begin, end, [&] { return ler(begin, end); });
    };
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
    // provider's query object.
    const TRefusalSplit separar{[&](size_t begin, size_t end) { escrever(*ler(begin, end)); }, feita,
                                [&](size_t index, const std::exception& error) {
                                  ErroNoBloco(error.what());
                                  Rows.RowRefused(index, error);
                                }};
    auto partir = [&](size_t begin) {
      return std::async(std::launch::async, ler_parte, begin,
                        std::min(Rows.Keys.size(), begin + part));
    };
    std::future<TPartRowsPtr> proxima;
    if (!Rows.Keys.empty()) proxima = partir(0);
    for (size_t begin = 0; begin < Rows.Keys.size() && !depois_da_parte; begin += part) {
      const size_t end = std::min(Rows.Keys.size(), begin + part);
      const TPartRowsPtr lida = proxima.get();
      if (end < Rows.Keys.size()) proxima = partir(end);
      try {
        escrever(*lida);
      } catch (const std::exception& e) {
        if (!Rows.RowRefused || !IsRowRefusal(e)) throw;
        TPartRowsPtr adiantada;
        if (proxima.valid()) adiantada = proxima.get();
        SplitRefusedWrite(separar, begin, end, e);
        if (adiantada) {
          std::promise<TPartRowsPtr> pronta;
          pronta.set_value(std::move(adiantada));
          proxima = pronta.get_future();
        }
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
