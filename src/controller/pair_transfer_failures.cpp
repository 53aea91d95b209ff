#include "common/error.h"
#include "common/sql_text.h"
#include "controller/pair_transfer.h"

namespace replicador {

void TPairTransfer::FalhaNoPar(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                               const std::string& Tabela, const std::string& Chave,
                               const std::exception& Error, bool Mail, TFailureKind Kind) {
  const std::string mensagem = Error.what();
  // Without the replicator database nothing else can move: the cycle's handler reports it,
  // by the error's kind.
  if (!Replicador().ConnectionStatus()) {
    if (const auto* db = dynamic_cast<const DbError*>(&Error)) throw *db;
    throw replicador::Error(mensagem);
  }
  // A database lost under the part is the whole story: its lines say which and why, and no
  // row or key of the part is to blame.
  if (KindOf(Error) == DbErrorKind::ConnectionLost &&
      (!S->ConnectionStatus() || !R->ConnectionStatus())) {
    VerificarConexoes(S, R);
    return;
  }
  std::string texto = Seta(*S, *R);
  if (!Tabela.empty()) texto += " | TABELA: " + Tabela;
  if (!Chave.empty()) texto += " | CHAVE: " + Chave;
  texto += " | " + mensagem;
  ReportFailure(Kind, "ERROR: " + texto, KindOf(Error));
  if (Mail) {
    try {
      // Keyed by the message, not the key: rows refused for one reason make one mail.
      if (needs_.Mail)
        needs_.Mail->Avisar(Seta(*S, *R) + "|" + Tabela + "|" + mensagem, "Erro: " + texto);
    } catch (const std::exception& e) {
      ReportFailure(TFailureKind::MailFailure, std::string("Erro ao enviar email: ") + e.what());
    }
  }
  VerificarConexoes(S, R);
}

// Once per cycle, whichever thread's attachment found it lost.
void TPairTransfer::BancoPerdido(const std::string& Descricao, const std::string& Motivo) {
  const std::string linha = "-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE";
  if (!needs_.Memory.First(linha)) return;
  needs_.ReportLost(linha, Motivo);
}

void TPairTransfer::VerificarConexoes(const IModelConexaoPtr& S, const IModelConexaoPtr& R) {
  VerificarConexao(S);
  VerificarConexao(R);
}

void TPairTransfer::VerificarConexao(const IModelConexaoPtr& Banco) {
  if (Banco->ConnectionStatus() || (!Banco->Send() && !Banco->Receive())) return;
  Banco->Send(false).Receive(false);
  BancoPerdido(Banco->Descrition(), Banco->MotivoDaFalha());
}

std::string TPairTransfer::Seta(IModelConexao& S, IModelConexao& R) {
  return S.Descrition() + " -> " + R.Descrition();
}

}  // namespace replicador
