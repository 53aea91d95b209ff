#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/bancos_fora_da_rede.h"
#include "controller/controller_replicacao.h"
#include "model/firebird/fb_connection.h"

namespace replicador {

// All rows are attached at once; a row that cannot become an entry (unreadable or failing to
// be created) gets no position, so it is left out of this cycle instead of being paired with the
// connection of the next row.
void TControllerReplicacao::ConectarBancos(bool Ciclo) {
  IModelQuery& bancos = Banco(0).Query(1);
  std::vector<std::string> descricoes;
  std::vector<std::optional<TTipsConexao>> linhas;
  std::set<int> cadastrados;
  for (; !bancos.Eof(); bancos.Next()) {
    descricoes.push_back(bancos.FieldByName("DESCRICAO").AsString());
    try {
      linhas.push_back(TipsDoRegistro(bancos, FReplicador));
      cadastrados.insert(linhas.back()->ID);
    } catch (const std::exception&) {
      linhas.emplace_back();
    }
  }

  // A database still within its wait is not attached at all: no connect time-out is paid for
  // it, its pairs are left out as those of any database off the network, and its changes wait
  // where they are (its capture on it, the cache's rows for it in the cache).
  const std::string arquivo = ProgramFile(kArquivoForaDaRede);
  const std::time_t agora = std::time(nullptr);
  const TBancosForaDaRede fora = Ciclo ? LerForaDaRede(arquivo) : TBancosForaDaRede{};
  std::vector<std::optional<TForaDaRede>> em_espera(linhas.size());
  std::vector<TTipsConexao> tentados;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (!linhas[i]) continue;
    if (const auto found = fora.find(linhas[i]->ID);
        found != fora.end() &&
        EmEspera(found->second, AlvoDaConexao(*linhas[i]), FOfflineRetry, agora))
      em_espera[i] = found->second;
    else
      tentados.push_back(*linhas[i]);
  }

  // The question rides on the attach's thread: over a slow link it follows each database's own
  // attach instead of the slowest one. A failure is left to the collection, which asks again. A
  // sender with nothing captured, the usual one, ends its reading transaction at once, while the
  // others are still asked: when the cycle leaves it alone, only its detach is left at the end.
  const std::shared_ptr<TCycleMemory> memory = memory_;
  const auto ask = [memory](IModelConexao& banco) {
    if (!banco.Send()) return;
    try {
      const bool any = TCollection::HasCaptured(banco);
      memory->Captured(banco.ID(), any);
      if (!any) banco.Conexao().EndReading();
    } catch (const std::exception&) {
      // Nothing recorded: the collection asks again and reports what fails.
    }
  };
  std::vector<IModelConexaoPtr>& lista = FConexaoLocal->ListaConexoes();
  size_t posicao = lista.size();
  const std::vector<bool> adicionados = FConexaoLocal->AdicionaConexoes(
      tentados, Ciclo ? std::function<void(IModelConexao&)>(ask) : nullptr);

  // What became of each row: its attach failed (why), or its entry could not be made.
  std::vector<std::optional<std::string>> falhou(linhas.size());
  std::vector<bool> sem_entrada(linhas.size());
  std::vector<TTentativaDeConexao> tentativas;
  std::vector<IModelConexaoPtr> sem_conexao;
  size_t tentado = 0;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (em_espera[i]) continue;
    if (!linhas[i] || !adicionados[tentado++]) {
      sem_entrada[i] = true;
      continue;
    }
    const IModelConexaoPtr& entry = lista.at(posicao++);
    const bool conectado = entry->ConnectionStatus();
    if (Ciclo)
      tentativas.push_back(
          {.Id = linhas[i]->ID, .Alvo = AlvoDaConexao(*linhas[i]), .Falha = std::nullopt});
    if (Ciclo && !conectado) {
      falhou[i] = tentativas.back().Falha = entry->MotivoDaFalha();
      sem_conexao.push_back(entry);
    } else {
      descriptions_.push_back(descricoes[i]);
    }
  }
  std::erase_if(lista, [&](const IModelConexaoPtr& entry) {
    return std::find(sem_conexao.begin(), sem_conexao.end(), entry) != sem_conexao.end();
  });

  TBancosForaDaRede falharam;
  if (Ciclo) {
    try {
      // The wait counts from the failure, which came up to a connect time-out after `agora`.
      falharam = RegistrarTentativas(arquivo, tentativas, cadastrados, std::time(nullptr));
    } catch (const std::exception& e) {
      // Without the record the next cycle tries every database again: nothing is lost.
      MsgLog(std::string("ATENÇÃO: ") + e.what());
    }
  }

  FForaDoCiclo.clear();
  for (size_t i = 0; i < linhas.size(); ++i)
    if (em_espera[i] || falhou[i]) FForaDoCiclo.emplace_back(descricoes[i], *linhas[i]);

  // The lines in the register's order.
  for (size_t i = 0; i < linhas.size(); ++i) {
    const std::string banco = ToUpper(descricoes[i]);
    if (em_espera[i]) {
      const std::string linha = LinhaDeBancoEmEspera(descricoes[i], *em_espera[i], FOfflineRetry);
      MsgLog(linha);
      memory_->Outcome.Add(TFailureKind::LostDatabase, linha);
    } else if (falhou[i]) {
      ReportLost("-- ATENÇÃO -- BANCO " + banco + " ESTÁ FORA DA REDE", *falhou[i]);
      if (const auto registro = falharam.find(linhas[i]->ID); registro != falharam.end())
        MsgLog(LinhaDeEspera(registro->second, FOfflineRetry));
    } else if (sem_entrada[i]) {
      ReportLost("---- ATENÇÃO ---- BANCO " + banco + " ESTÁ FORA DA REDE",
                 linhas[i] ? "a biblioteca cliente do Firebird (VENDORLIB) não pôde ser carregada"
                           : "o cadastro do banco em BANCOS não pôde ser lido");
    }
  }
}

}  // namespace replicador
