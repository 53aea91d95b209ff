// The replication schedule, the message pane and the chart.
#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "frm_principal.h"
#include "master_refresh.h"
#include "schedule_rules.h"

namespace replicador::console {

void TfrmPrincipal::AbrirRegistros() {
  const QSqlDatabase db = ReplicadorConnection_.Abrir();
  BancosTable_->Abrir(db);
}

void TfrmPrincipal::AtualizarAcessosEntidades() {
  AbrirRegistros();
  TServidorMaster master;
  try {
    master = LerServidorMaster(IniFile::Load(ProgramFile(kArquivoConfiguracao)));
  } catch (const std::exception&) {
    return;  // no readable settings: no master server to ask
  }
  // The window keeps handling events while it waits for the master server; a tick that comes
  // meanwhile leaves the cycle to the refresh that is already running.
  atualizando_acessos_ = true;
  try {
    AtualizarAcessosEntidadesConsole(master, *BancosTable_, ReplicadorConnection_.Database(),
                                     [this](const QString& line) { Memo1->AdicionarLinha(line); });
  } catch (...) {
    atualizando_acessos_ = false;
    throw;
  }
  atualizando_acessos_ = false;
}

void TfrmPrincipal::Timer1Timer() {
  if (atualizando_acessos_) return;
  if (ckServidorPai->isChecked()) {
    try {
      AtualizarAcessosEntidades();
    } catch (const std::exception& e) {
      dialogs_->MostrarErro(QString::fromStdString(e.what()));
      return;
    }
  }
  try {
    AdicionarLinhaComHora(kVerificandoConexoes);
    AbrirRegistros();
    FDOrvaneReplicator1_->Replicate();
    const QDateTime now = QDateTime::currentDateTime();
    if (PeriodoDoPainelVencido(dtInicial, now)) {
      dtInicial = now;
      Memo1->clear();
    }
  } catch (const std::exception&) {
    AdicionarLinhaComHora(kBancoOffLine);
  }
}

void TfrmPrincipal::btnStartClick() {
  if (atualizando_acessos_) return;
  if (ckServidorPai->isChecked()) {
    try {
      AtualizarAcessosEntidades();
    } catch (const std::exception& e) {
      dialogs_->MostrarErro(QString::fromStdString(e.what()));
      return;
    }
  }
  AdicionarLinhaComHora(kVerificandoConexoes);
  if (!Timer1->isActive()) Timer1->start();
  try {
    AbrirRegistros();
    FDOrvaneReplicator1_->Replicate();
  } catch (const std::exception&) {
    AdicionarLinhaComHora(kBancoOffLine);
  }
}

void TfrmPrincipal::btnStopClick() { Timer1->stop(); }

void TfrmPrincipal::TrackBar1Change() {
  const int position = TrackBar1->value();
  // setInterval restarts the count of a running timer, as a new interval should.
  Timer1->setInterval(IntervaloDoTimer(position));
  lblTempo->setText(TextoDoIntervalo(position));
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

}  // namespace replicador::console
