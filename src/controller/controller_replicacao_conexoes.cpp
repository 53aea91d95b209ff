#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/attaches_in_background.h"
#include "controller/bancos_fora_da_rede.h"
#include "controller/controller_replicacao.h"
#include "model/firebird/fb_connection.h"
#include "model/firebird/fb_watchdog.h"
#include "model/motivo_falha_conexao.h"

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
  const std::time_t agora = std::time(nullptr);
  const TBancosForaDaRede fora =
      Ciclo ? LerForaDaRede(ProgramFile(kArquivoForaDaRede)) : TBancosForaDaRede{};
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
  // A replication cycle does not wait for a late attach: the others' pairs go on without it.
  const TConexoesLentas lentas =
      Ciclo ? LerConexoesLentas(ProgramFile(kArquivoConexoesLentas)) : TConexoesLentas{};
  std::unique_ptr<TAttachesInBackground> conexoes = FConexaoLocal->AttachInBackground(
      tentados, Ciclo ? std::function<void(IModelConexao&)>(ask) : nullptr);

  // What became of each row: its attach failed (why), is late (seconds waited), or its entry
  // could not be made.
  std::vector<std::optional<std::string>> falhou(linhas.size());
  std::vector<std::optional<long long>> atrasado(linhas.size());
  std::vector<bool> sem_entrada(linhas.size());
  std::vector<TTentativaDeConexao> tentativas;
  std::vector<TTempoDeConexao> tempos;
  TConexoesAtrasadas atrasadas{.Conexoes = nullptr, .Bancos = {}, .Cadastrados = cadastrados};
  size_t tentado = 0;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (em_espera[i]) continue;
    if (!linhas[i]) {
      sem_entrada[i] = true;
      continue;
    }
    const size_t j = tentado++;
    const TTipsConexao& linha = *linhas[i];
    if (!Ciclo) {
      conexoes->Wait(j);
    } else if (!conexoes->WaitWhileOthersEnd(j, PacienciaPropria(lentas, linha.ID))) {
      atrasado[i] = std::chrono::duration_cast<std::chrono::seconds>(
                        TAttachesInBackground::Clock::now() - conexoes->Start())
                        .count();
      atrasadas.Bancos.push_back(
          {.Indice = j, .Descricao = descricoes[i], .Id = linha.ID, .Alvo = AlvoDaConexao(linha)});
      continue;
    }
    IModelConexaoPtr entry = conexoes->Take(j);
    if (!entry) {
      sem_entrada[i] = true;
      continue;
    }
    if (Ciclo) {
      tentativas.push_back({.Id = linha.ID, .Alvo = AlvoDaConexao(linha), .Falha = std::nullopt});
      if (!entry->ConnectionStatus()) {
        falhou[i] = tentativas.back().Falha = entry->MotivoDaFalha();
        continue;
      }
      tempos.push_back(
          {.Id = linha.ID,
           .Tempo = std::chrono::duration_cast<std::chrono::milliseconds>(conexoes->Took(j))});
    }
    FConexaoLocal->ListaConexoes().push_back(std::move(entry));
    descriptions_.push_back(descricoes[i]);
  }
  if (!atrasadas.Bancos.empty()) {
    atrasadas.Conexoes = std::move(conexoes);
    atrasadas_ = std::move(atrasadas);
  }

  TBancosForaDaRede falharam;
  if (Ciclo) {
    falharam = RegistrarConexoes(tentativas, cadastrados);
    RegistrarTempos(tempos, cadastrados);
  }

  FForaDoCiclo.clear();
  for (size_t i = 0; i < linhas.size(); ++i)
    if (em_espera[i] || falhou[i] || atrasado[i])
      FForaDoCiclo.emplace_back(descricoes[i], *linhas[i]);

  // The lines in the register's order.
  for (size_t i = 0; i < linhas.size(); ++i) {
    const std::string banco = ToUpper(descricoes[i]);
    if (em_espera[i]) {
      const std::string linha = LinhaDeBancoEmEspera(descricoes[i], *em_espera[i], FOfflineRetry);
      MsgLog(linha);
      memory_->Outcome.Add(TFailureKind::LostDatabase, linha);
    } else if (atrasado[i]) {
      const std::string linha = "-- ATENÇÃO -- BANCO " + banco + " NÃO RESPONDEU À CONEXÃO EM " +
                                std::to_string(*atrasado[i]) + " SEGUNDOS; FICA FORA DESTE CICLO";
      MsgLog(linha);
      memory_->Outcome.Add(TFailureKind::LostDatabase, linha);
    } else if (falhou[i]) {
      RelatarFalhaDeConexao(descricoes[i], linhas[i]->ID, *falhou[i], falharam);
    } else if (sem_entrada[i]) {
      ReportLost("---- ATENÇÃO ---- BANCO " + banco + " ESTÁ FORA DA REDE",
                 linhas[i] ? "a biblioteca cliente do Firebird (VENDORLIB) não pôde ser carregada"
                           : "o cadastro do banco em BANCOS não pôde ser lido");
    }
  }
}

void TControllerReplicacao::TerminarConexoesAtrasadas() {
  if (!atrasadas_) return;
  const TConexoesAtrasadas atrasadas = std::exchange(atrasadas_, std::nullopt).value();
  std::vector<TTentativaDeConexao> tentativas;
  std::vector<TTempoDeConexao> tempos;
  std::vector<std::pair<const TConexoesAtrasadas::TBanco*, std::string>> falhas;
  for (const TConexoesAtrasadas::TBanco& banco : atrasadas.Bancos) {
    // Bounded by its connect time-out: the watchdog bounds the whole attach. The first question
    // after it is only of use to the cycle that is ending, so a store that froze there holds no
    // one for its response time-out: it is cut, and the attach counts as the success it was.
    atrasadas.Conexoes->Interrupt(banco.Indice);
    atrasadas.Conexoes->Wait(banco.Indice);
    const IModelConexaoPtr entry = atrasadas.Conexoes->Take(banco.Indice);
    if (!entry) continue;  // no attach was made: nothing to record
    if (atrasadas.Conexoes->Attached(banco.Indice)) {
      tentativas.push_back({.Id = banco.Id, .Alvo = banco.Alvo, .Falha = std::nullopt});
      tempos.push_back({.Id = banco.Id,
                        .Tempo = std::chrono::duration_cast<std::chrono::milliseconds>(
                            atrasadas.Conexoes->Took(banco.Indice))});
    } else if (FbWatchdog::Get().Abandoning()) {
      // Given up because the program is stopping: nothing was learnt of the store, whose record
      // stays as it was, and the cycle did not end its work.
      ReportFailure(TFailureKind::CycleError,
                    "ERROR: BANCO " + ToUpper(banco.Descricao) + " ESTÁ FORA DA REDE | " +
                        LinhaDoMotivo(entry->MotivoDaFalha()),
                    DbErrorKind::ConnectionLost);
    } else {
      tentativas.push_back({.Id = banco.Id, .Alvo = banco.Alvo, .Falha = entry->MotivoDaFalha()});
      falhas.emplace_back(&banco, entry->MotivoDaFalha());
    }
  }
  const TBancosForaDaRede falharam = RegistrarConexoes(tentativas, atrasadas.Cadastrados);
  RegistrarTempos(tempos, atrasadas.Cadastrados);
  for (const auto& [banco, motivo] : falhas)
    RelatarFalhaDeConexao(banco->Descricao, banco->Id, motivo, falharam);
}

TBancosForaDaRede TControllerReplicacao::RegistrarConexoes(
    const std::vector<TTentativaDeConexao>& Tentativas, const std::set<int>& Cadastrados) {
  try {
    // The wait counts from the failure, which came up to a connect time-out after the attach.
    return RegistrarTentativas(ProgramFile(kArquivoForaDaRede), Tentativas, Cadastrados,
                               std::time(nullptr));
  } catch (const std::exception& e) {
    // Without the record the next cycle tries every database again: nothing is lost.
    MsgLog(std::string("ATENÇÃO: ") + e.what());
    return {};
  }
}

void TControllerReplicacao::RegistrarTempos(const std::vector<TTempoDeConexao>& Tempos,
                                            const std::set<int>& Cadastrados) {
  try {
    RegistrarTemposDeConexao(ProgramFile(kArquivoConexoesLentas), Tempos, Cadastrados);
  } catch (const std::exception& e) {
    // Without the record a slow store may be late once more: it is served the cycle after.
    MsgLog(std::string("ATENÇÃO: ") + e.what());
  }
}

void TControllerReplicacao::RelatarFalhaDeConexao(const std::string& Descricao, int Id,
                                                  const std::string& Motivo,
                                                  const TBancosForaDaRede& Falharam) {
  ReportLost("-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE", Motivo);
  if (const auto registro = Falharam.find(Id); registro != Falharam.end())
    MsgLog(LinhaDeEspera(registro->second, FOfflineRetry));
}

}  // namespace replicador
