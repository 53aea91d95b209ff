#include <algorithm>

#include "common/sql_text.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"
#include "model/keyed_rows_reader.h"

namespace replicador {
namespace {

using namespace query_objects;

// Keys per sender read: bound values must fit one message and one statement.
constexpr size_t kMaxChavesPorLeitura = 1000;
constexpr size_t kMaxChavesCompostas = 250;
constexpr size_t kMaxBytesPorLeitura = 32 * 1024;
// Values a pair's read phase keeps for its write (a full batch of a wide table); the parts past
// them are read while the pair writes, one part ahead.
constexpr size_t kValoresLidosPorPar = 250'000;

size_t TamanhoDaParte(const std::vector<std::vector<std::string>>& keys) {
  if (keys.empty()) return 1;
  size_t largest = 1;
  for (const auto& key : keys) {
    size_t bytes = 0;
    for (const std::string& value : key) bytes += value.size() + 8;
    largest = std::max(largest, bytes);
  }
  const size_t cap = keys.front().size() == 1 ? kMaxChavesPorLeitura : kMaxChavesCompostas;
  return std::clamp<size_t>(kMaxBytesPorLeitura / largest, 1, std::min(cap, keys.size()));
}

}  // namespace

// Names a part of a sender's rows: the same name for the same rows read the same way.
std::string TPairTransfer::NomeDaParte(int Sender, const TKeyedRows& Pedido, size_t Begin,
                                       size_t End) {
  std::string nome = std::to_string(Sender);
  const auto add = [&nome](char separador, const std::string& valor) {
    nome += separador;
    nome += std::to_string(valor.size());
    nome += ':';
    nome += valor;
  };
  add('T', Pedido.Table);
  for (const std::string& coluna : Pedido.Columns) add('C', coluna);
  for (const std::string& coluna : Pedido.ProviderKey) add('K', coluna);
  for (size_t k = Begin; k < End; ++k) {
    nome += '/';
    for (const std::string& valor : Pedido.Keys[k]) add('V', valor);
  }
  return nome;
}

TKeyedRows TPairTransfer::PedidoAoRemetente(const IModelConexaoPtr& S, const std::string& Tabela,
                                            const std::vector<std::string>& Colunas,
                                            std::vector<std::vector<std::string>> Chaves) {
  TKeyedRows pedido;
  pedido.Table = Tabela;
  pedido.Columns = Colunas;
  pedido.ProviderKey = Catalogo(*S).Info(Tabela).PrimaryKey;
  pedido.PartSize = TamanhoDaParte(Chaves);
  pedido.Keys = std::move(Chaves);
  return pedido;
}

size_t TPairTransfer::ParesQueLevam(const IModelConexaoPtr& S, const std::string& Tabela) const {
  return needs_.Memory.Facts().PairsCarrying(S->ID(), Tabela);
}

std::set<std::string> TPairTransfer::LerPendentesDoPar(const IModelConexaoPtr& Sender,
                                                       const IModelConexaoPtr& Receiver,
                                                       int Limit) {
  needs_.State.PendentesLidos.clear();
  needs_.State.PartesLidas.clear();
  std::set<std::string> chaves;
  const auto pendentes = needs_.Memory.Facts().Pending.find({Sender->ID(), Receiver->ID()});
  if (pendentes == needs_.Memory.Facts().Pending.end()) return chaves;
  // The pair's deletes of a table are read by themselves when its first rows filled the limit,
  // as the delete pass would.
  const auto ler = [&](const std::string& tabela, bool so_exclusoes) {
    std::vector<CacheRow>& rows = needs_.State.PendentesLidos[{tabela, so_exclusoes}];
    rows = LerPendentes(Sender, Receiver, tabela, Limit, so_exclusoes, kLeituraPendentes);
    for (const CacheRow& row : rows) chaves.insert(ToUpper(tabela) + '\x1f' + row.registros);
    return rows.size();
  };
  try {
    for (const std::string& tabela : pendentes->second)
      if (ler(tabela, false) >= static_cast<size_t>(std::max(Limit, 0))) ler(tabela, true);
  } catch (const std::exception&) {
    // The write phase reads again and reports; its keys are not known meanwhile.
    needs_.State.PendentesLidos.clear();
    throw;
  }
  return chaves;
}

void TPairTransfer::LerDoRemetente(const IModelConexaoPtr& S) {
  size_t valores = 0;
  try {
    // The sender's delete order, asked now rather than while the pair holds its receiver.
    needs_.Memory.ListOrOrder(S->TableSend(), *S, "D");
    for (const auto& [chave, rows] : needs_.State.PendentesLidos) {
      const auto& [nome, so_exclusoes] = chave;
      if (so_exclusoes || valores >= kValoresLidosPorPar) continue;
      const std::optional<std::string> tabela = Catalogo(*S).Table(nome);
      if (!tabela) continue;
      std::vector<std::vector<std::string>> upserts;
      for (KeyRows& grupo : AgruparPorChave(rows, S, Catalogo(*S).Info(*tabela), false))
        if (grupo.acao != "D") upserts.push_back(std::move(grupo.valores));
      if (upserts.empty()) continue;
      const std::optional<std::vector<std::string>> colunas = Colunas(*S, *tabela);
      if (!colunas) continue;
      TKeyedRows pedido = PedidoAoRemetente(S, *tabela, *colunas, std::move(upserts));
      if (const size_t pares = ParesQueLevam(S, nome); pares > 1)
        pedido.ReadPart = [this, &pedido, pares, sender = S->ID()](
                              size_t begin, size_t end, const std::function<TPartRowsPtr()>& Read) {
          return needs_.Memory.SharedPart(NomeDaParte(sender, pedido, begin, end), pares, Read);
        };
      TKeyedRowsReader leitor(S, pedido);
      for (size_t begin = 0; begin < pedido.Keys.size() && valores < kValoresLidosPorPar;
           begin = leitor.PartEnd(begin)) {
        const size_t end = leitor.PartEnd(begin);
        TPartRowsPtr parte = leitor.Part(begin, end);
        valores += parte->Rows.size() * pedido.Columns.size();
        needs_.State.PartesLidas[NomeDaParte(S->ID(), pedido, begin, end)] = std::move(parte);
      }
    }
  } catch (const std::exception&) {
    // Asked again, and reported, by the write phase.
  }
}

}  // namespace replicador
