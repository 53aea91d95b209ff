#pragma once
#include <string>

#include "common/ini_file.h"
#include "model/tipificacoes.h"

namespace replicador {

// Where the master server's REST service is and the secret it shares with us. Deployment
// settings, read from section CONFIGURACAO of Replicador.Ini: MASTERSERVER1 and MASTERSERVER2
// (encoded; host names or addresses, tried in this order), MASTERPORT (plain integer, default
// 8081), MASTERTOKEN (encoded; the 19-character fixed text of the access token) and
// MASTERTIMEOUT (plain integer, seconds, default 8).
struct TServidorMaster {
  std::string Servidor1;
  std::string Servidor2;
  int Porta = 8081;
  std::string TextoFixo;  // a shared secret: never log or show it
  // The cycle waits for the refresh: a whole pass may take this long, and one request at most
  // half of it, so that a master that accepts and never answers still leaves the other its
  // turn. A pass that runs out of time keeps the hosts it has not reached.
  long PrazoMs = 8000;

  // Whether any master server is named; without one the refresh makes no request.
  bool Configurado() const;
};

TServidorMaster LerServidorMaster(const IniFile& ini);

// The user name of the basic authentication; the password is GerarToken for it.
inline constexpr const char* kUsuarioServidorMaster = "TARVOMIWEBEXT";

// Lines the refresh adds to the message pane (shown without the time prefix).
inline constexpr const char* kLinhaConectado = "Conectado. Obtendo acesso atualizado do servidor: ";
inline constexpr const char* kLinhaOutroServidor =
    "Não foi possível efetuar a conexão, tentando conexão em outro servidor.";
inline constexpr const char* kLinhaErroAtualizacao =
    "Ocorreu um erro na atualização dos acessos das entidades";

// http://server:port/datasnap/rest/TTarvomiServer/ConsultaIPServidor/<encoded entity code>
std::string UrlConsultaIPServidor(const std::string& servidor, int porta,
                                  const std::string& codEntidade);

// Asks one master server about one entity: a GET with basic authentication sent with the
// request itself, waiting at most timeoutMs. The body goes to resposta. Reports
// kLinhaConectado + the code when an answer came (even an empty one) and kLinhaOutroServidor
// when the request failed (no connection, an error status, a time-out). True when the body is
// not empty; otherwise motivo (when given) says why, in the operator's words followed by the
// client's own text.
bool ConsultarServidorMaster(const TServidorMaster& config, const std::string& servidor,
                             const std::string& codEntidade, std::string& resposta,
                             const TEvLog& Log, long timeoutMs, std::string* motivo = nullptr);

}  // namespace replicador
