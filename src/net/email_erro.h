#pragma once
#include <string>

#include "common/replicador_settings.h"
#include "model/tipificacoes.h"

namespace replicador {

// The error-mail settings of Replicador.Ini (MAILTO, MAILFROM, FROMNAME, SUBJECT, the SMTP
// host, SMTPPORT, CT, CTP), decoded.
struct TEmailErroConfig {
  std::string Para;
  std::string ResponderPara;
  std::string NomeRemetente;
  std::string Assunto;
  std::string Smtp;
  int SmtpPorta = 587;
  std::string Login;
  std::string Senha;  // never log or show it

  // Whether there is somewhere to send the mail: an SMTP host and at least one recipient.
  bool Configurado() const;
};

TEmailErroConfig EmailErroConfig(const TConfiguracao& config);

// Sends the error text as an HTML mail (the text goes unchanged into the HTML part; no
// attachments, no read receipt, no TLS). Throws Error with the SMTP client's text when the
// mail cannot be sent, so that the controller that reported the error can report this too.
void EnviarEmailErro(const TEmailErroConfig& config, const std::string& texto);

// The EmailErro callback for the replicator component: sends each text with the settings
// given here, synchronously on the calling worker. Each call uses its own SMTP client, so
// workers may mail at the same time.
TEvLog NovoEmailErro(TEmailErroConfig config);

}  // namespace replicador
