#pragma once
#include <string>

namespace replicador {

// What one e-mail says.
struct TEmail {
  std::string Para;           // recipients: addresses separated by "," or ";", optional names
  std::string ResponderPara;  // reply-to address (also where a read receipt goes)
  std::string NomeRemetente;  // display name of the sender
  std::string Assunto;
  std::string CorpoHtml;  // sent as it stands (not escaped)
  // Files separated by ";", each trimmed; the first empty piece ends the list. A piece that
  // starts with "!" is an image shown inline, with Content-ID <file name>. Missing files are
  // skipped.
  std::string Anexos;
  bool ConfirmacaoLeitura = false;
};

// The SMTP account the mail goes through. The login is also the sender address. The password
// is only handed to the SMTP client: never log or show it.
struct TContaSmtp {
  std::string Host;
  int Porta = 587;
  std::string Login;
  std::string Senha;
  // TLS from the first byte (SMTPS), not upgraded later with STARTTLS.
  bool UsarTLS = false;
  long TimeoutConexaoMs = 30000;
  // A transfer that moves no byte for this long is abandoned instead of holding the worker.
  long TimeoutSemDadosSegundos = 120;
};

// Composes the message and hands it to the SMTP server; true when the server took it. Any
// failure (server down, login refused, recipient rejected) throws Error carrying the SMTP
// client's own text.
bool EnviarEmail(const TEmail& email, const TContaSmtp& conta);

}  // namespace replicador
