// The replication schedule, the message pane, the chart and the visible state.
#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "fora_da_rede.h"
#include "frm_principal.h"
#include "net/acessos_entidades.h"
#include "net/master_server.h"
#include "register_sql.h"
#include "register_store.h"
#include "schedule_rules.h"
#include "ui_thread.h"

namespace replicador::console {
namespace {

// Silence in the pane while a cycle runs, after which the console says it is still at work.
constexpr qint64 kSilencioMaximoSegundos = 5;
// Longest failure text, in characters, that RegistrarFalha puts in the tooltip, the three dots
// included.
constexpr qsizetype kFalhaNoTooltip = 240;

}  // namespace

void TfrmPrincipal::AbrirRegistros() {
  // SCRIPTS follows once BANCOS is read, so an unreachable database is reported once.
  if (BancosTable_->Aberta()) {
    ScriptsTable_->Abrir();
    return;
  }
  // Set before the opening of BANCOS is requested, so the wish to open SCRIPTS is already recorded
  // when that reading ends.
  abrir_scripts_ = true;
  BancosTable_->Abrir();
}

// First half of a cycle: a job of store_ updates the hosts from the master server if asked, then
// tests the replicator database. VerificacaoTerminada takes the result on the interface thread and
// starts the replication itself.
void TfrmPrincipal::IniciarCiclo() {
  if (!orientacao_.isEmpty()) return;  // the guidance is on screen; nothing could connect
  if (verificando_) {
    // The previous tick still waits for the replicator database: its answer decides.
    AdicionarLinhaComHora(" - VERIFICAÇÃO ANTERIOR AINDA EM ANDAMENTO");
    return;
  }
  // Set here and cleared in VerificacaoTerminada, both on the interface thread, so no lock is
  // needed.
  verificando_ = true;
  AtualizarEstado();
  // The check box is read before the job starts, because widgets may be touched only on the
  // interface thread.
  const bool master = ckServidorPai->isChecked();
  const std::string ini = ProgramFile(kArquivoConfiguracao);
  const QPointer<QObject> self(this);
  store_.Executar([self, this, master, ini](IModelConexao& conexao) {
    // Pane lines written by the job go through the interface thread for the same reason.
    const auto linha = [self, this](const QString& text) {
      NaThreadDaInterface(self, [this, text] { Memo1->AdicionarLinha(text); });
    };
    // Kept apart from erro: a failed master server update is only reported, and the cycle still
    // runs with the hosts already registered.
    QString erro_master;
    if (master) {
      try {
        // Loaded at each cycle, so a change in the file takes effect without a restart.
        const TServidorMaster config = LerServidorMaster(IniFile::Load(ini));
        if (config.Configurado())
          AtualizarAcessosEntidades(
              conexao, config,
              [&linha](const std::string& text) { linha(QString::fromStdString(text)); },
              [&linha](const std::string& frase) {
                linha(LinhaDeMensagem(QDateTime::currentDateTime(), QString::fromStdString(frase)));
              });
      } catch (const std::exception& e) {
        erro_master = QString::fromStdString(e.what());
      }
    }
    linha(HoraDaLinha(QDateTime::currentDateTime()) + kVerificandoConexoes);
    QString erro;
    const auto inicio = std::chrono::steady_clock::now();
    try {
      // The count itself is dropped. The query serves as the connection test, and an exception
      // means the database did not answer.
      ContarPendentes(conexao);
    } catch (const std::exception& e) {
      erro = FalhaNoReplicador("verificar as conexões", conexao, e, inicio);
    }
    // Posted after success and failure alike; otherwise verificando_ would stay set and every
    // later tick would be turned away.
    NaThreadDaInterface(self,
                        [this, erro, erro_master] { VerificacaoTerminada(erro, erro_master); });
  });
}

void TfrmPrincipal::VerificacaoTerminada(const QString& erro, const QString& erro_master) {
  verificando_ = false;
  // With the database out of reach no cycle starts, but the timer is left as it was, so a running
  // schedule tries again at the next tick.
  if (!erro.isEmpty()) {
    AdicionarLinhaComHora(kBancoOffLine);
    Memo1->AdicionarLinha("         " + erro);
    RegistrarFalha(erro);
    return;
  }
  if (!erro_master.isEmpty()) Memo1->AdicionarLinha(kLinhaErroAtualizacao + (": " + erro_master));
  try {
    // Replicate() is evaluated before AcompanharAcao is entered, so if it throws, the count of
    // running cycles has not been raised.
    AcompanharAcao("Ciclo de replicação", FDOrvaneReplicator1_->Replicate(), true);
  } catch (const std::exception& e) {
    AdicionarLinhaComHora(" - FALHA: o ciclo de replicação não foi iniciado: " +
                          QString::fromStdString(e.what()));
  }
  const QDateTime now = QDateTime::currentDateTime();
  // Empties the pane once its period is over and starts a new period from now, which keeps the
  // text from growing without end.
  if (PeriodoDoPainelVencido(dtInicial, now)) {
    dtInicial = now;
    Memo1->clear();
  }
  // The master server may have rewritten HOST values: the open register shows them.
  if (BancosTable_->Aberta() && BancosTable_->estado() == TRegisterBinding::Estado::Navegando)
    BancosTable_->Atualizar();
  AtualizarEstado();
}

void TfrmPrincipal::Timer1Timer() {
  IniciarCiclo();
  AtualizarEstado();
}

void TfrmPrincipal::btnStartClick() {
  if (!orientacao_.isEmpty()) {
    for (const QString& line : orientacao_) AdicionarLinhaComHora(" - " + line);
    return;
  }
  // Starting a running timer would restart its count, so a second press leaves the next tick where
  // it was.
  if (!Timer1->isActive()) Timer1->start();
  // The first cycle starts at once instead of after a full interval.
  IniciarCiclo();
  AtualizarEstado();
}

// Ends the schedule only. A cycle under way goes on, and a check already running can still start
// its cycle.
void TfrmPrincipal::btnStopClick() {
  Timer1->stop();
  AtualizarEstado();
}

void TfrmPrincipal::TrackBar1Change() {
  // LerConfiguracao also calls this directly, since setValue emits no signal when the slider
  // already holds the value.
  const int position = TrackBar1->value();
  // setInterval restarts the count of a running timer, as a new interval should.
  Timer1->setInterval(IntervaloDoTimer(position));
  lblTempo->setText(TextoDoIntervalo(position));
  AtualizarEstado();
}

void TfrmPrincipal::FDOrvaneReplicator1Log(const QString& text) {
  Memo1->AdicionarLinha(LinhaDeMensagem(QDateTime::currentDateTime(), text));
}

void TfrmPrincipal::AtualizarGrafico(const QString& title, double value, bool clear) {
  if (clear)
    Chart1->Limpar();
  else
    Chart1->AdicionarBarra(title, value);
}

void TfrmPrincipal::LimparLog1Click() { Memo1->clear(); }

// Follows an action that has already started. Waiting for its result blocks, so that happens on a
// worker, and AcaoTerminada reports on the interface thread. The cycle counter goes up here and
// down there.
void TfrmPrincipal::AcompanharAcao(const QString& nome, TAcao acao, bool ciclo) {
  if (ciclo) ++ciclos_em_andamento_;
  const QPointer<QObject> self(this);
  RunOnWorker([self, this, nome, acao = std::move(acao), ciclo] {
    QString erro;
    // Three endings reach AcaoTerminada: an outcome, an error text, or neither when the run lock
    // was held.
    std::optional<TActionOutcome> outcome;
    try {
      outcome = acao.get();
    } catch (const EAbort&) {
      // The run lock was held: ends silently by design.
    } catch (const std::exception& e) {
      erro = QString::fromStdString(e.what());
      // An empty text would read as no failure in AcaoTerminada.
      if (erro.isEmpty()) erro = "erro sem descrição";
    } catch (...) {
      erro = "erro sem descrição";
    }
    NaThreadDaInterface(
        self, [this, nome, erro, outcome, ciclo] { AcaoTerminada(nome, erro, outcome, ciclo); });
  });
}

void TfrmPrincipal::AcaoTerminada(const QString& nome, const QString& erro,
                                  const std::optional<TActionOutcome>& outcome, bool ciclo) {
  // The tooltip puts its own time in front.
  if (outcome)
    if (const TFailure* last = outcome->LastFailure())
      RegistrarFalha(QString::fromStdString(last->Line));
  if (!erro.isEmpty()) {
    AdicionarLinhaComHora(" - FALHA: " + nome + ": " + erro);
    RegistrarFalha(nome + ": " + erro);
  }
  // Operator actions stop here; the counter, the unreachable banks and the chart belong to cycles.
  if (!ciclo) return;
  --ciclos_em_andamento_;
  // Replaced only by a cycle with an outcome, and before AtualizarEstado, which puts it in the
  // tooltip.
  if (outcome) fora_da_rede_ = BancosForaDaRede(*outcome);
  AtualizarEstado();
  // A cycle that ran leaves the chart as things stand, not as they were before delivery; one
  // stopped at the run lock or before it began drew nothing, and a later cycle redraws it.
  if (!outcome || ciclos_em_andamento_ > 0) return;
  const int limite = outcome->Aborted ? 0 : FDOrvaneReplicator1_->Limit();
  const QStringList nao_coletados = BancosNaoColetados(*outcome);
  // Remembered so that a late count is discarded if the chart has moved on or another cycle has
  // begun meanwhile.
  const int geracao = Chart1->Geracao();
  const QPointer<QObject> self(this);
  store_.Executar([self, this, limite, nao_coletados, geracao](IModelConexao& conexao) {
    // Stays empty when the count fails, which keeps "unknown" apart from a cache of 0.
    std::optional<qint64> cache;
    try {
      cache = ContarPendentes(conexao);
    } catch (const std::exception&) {
      // The next tick's check reports a database that stopped answering.
    }
    NaThreadDaInterface(self, [this, cache, limite, nao_coletados, geracao] {
      if (ciclos_em_andamento_ == 0 && Chart1->Geracao() == geracao)
        Chart1->AposCiclo(cache, limite, nao_coletados);
    });
  });
}

void TfrmPrincipal::RegistrarFalha(const QString& texto) {
  QString curto = texto.simplified();
  // A text of 300 characters keeps its first 237 and gains three dots, 240 in all. Line breaks
  // were already turned into spaces by simplified().
  if (curto.size() > kFalhaNoTooltip) curto = curto.left(kFalhaNoTooltip - 3) + "...";
  ultima_falha_ = "Última falha " + HoraDaLinha(QDateTime::currentDateTime()) + ": " + curto;
  AtualizarEstado();
}

QString TfrmPrincipal::TextoDaAgenda() const {
  if (!orientacao_.isEmpty()) return "Agendamento parado: configuração incompleta (veja acima)";
  if (!Timer1->isActive()) return "Agendamento DESLIGADO: pressione Start para retomar";
  // remainingTime() can be -1 for a timer that is not active; the lower bound keeps the announced
  // time from lying in the past.
  const QDateTime proximo =
      QDateTime::currentDateTime().addMSecs(std::max(0, Timer1->remainingTime()));
  return "Agendamento LIGADO: próximo ciclo às " + HoraDaLinha(proximo);
}

void TfrmPrincipal::AtualizarEstado() {
  QString agenda = TextoDaAgenda();
  if (ciclos_em_andamento_ > 0) agenda += " (ciclo em andamento)";
  if (const QString espera = TextoDaEspera(FbWatchdog::Get().LongestWait()); !espera.isEmpty())
    agenda += " — " + espera;
  // Label and tooltip are written only when their text changed, since this method is called very
  // often.
  if (lblAgenda->text() != agenda) lblAgenda->setText(agenda);
  QString dica = "Replicator Tarvomi\n" + agenda;
  if (const QString fora = TextoForaDaRede(fora_da_rede_); !fora.isEmpty()) dica += "\n" + fora;
  if (!ultima_falha_.isEmpty()) dica += "\n" + ultima_falha_;
  if (TrayIcon1->toolTip() != dica) TrayIcon1->setToolTip(dica);
}

void TfrmPrincipal::Pulsar() {
  AtualizarEstado();
  if (ciclos_em_andamento_ == 0) return;
  const QDateTime agora = QDateTime::currentDateTime();
  // With the last line at 10:00:00, a pulse at 10:00:04 stays quiet and one at 10:00:05 writes the
  // notice.
  if (Memo1->UltimaLinha().secsTo(agora) >= kSilencioMaximoSegundos)
    AdicionarLinhaComHora(" - REPLICAÇÃO EM ANDAMENTO...");
}

}  // namespace replicador::console
