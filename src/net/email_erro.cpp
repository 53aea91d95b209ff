/*
 * Maps the error-mail settings onto a message and an SMTP account and sends each text through
 * EnviarEmail.
 */
#include "net/email_erro.h"

#include "common/sql_text.h"
#include "net/enviar_email.h"

namespace replicador {

bool TEmailErroConfig::Configurado() const { return !Trim(Smtp).empty() && !Trim(Para).empty(); }

// Filled by position, so this order must follow the field order of TEmailErroConfig.
TEmailErroConfig EmailErroConfig(const TConfiguracao& c) {
  return {c.MailTo, c.MailFrom, c.FromName, c.Subject, c.Smtp, c.SmtpPort, c.Ct, c.Ctp};
}

void EnviarEmailErro(const TEmailErroConfig& config, const std::string& texto) {
  TEmail email;
  email.Para = config.Para;
  email.ResponderPara = config.ResponderPara;
  email.NomeRemetente = config.NomeRemetente;
  email.Assunto = config.Assunto;
  email.CorpoHtml = texto;
  TContaSmtp conta;
  conta.Host = config.Smtp;
  conta.Porta = config.SmtpPorta;
  conta.Login = config.Login;
  conta.Senha = config.Senha;
  EnviarEmail(email, conta);
}

TEvLog NovoEmailErro(TEmailErroConfig config) {
  // The callback owns its copy of the settings, so it stays valid after the caller's object is
  // gone.
  return [config = std::move(config)](const std::string& texto) { EnviarEmailErro(config, texto); };
}

}  // namespace replicador
