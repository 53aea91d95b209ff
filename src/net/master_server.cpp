/*
 * Loads the master server settings and asks one master server about one entity over HTTP.
 * LerServidorMaster fills a TServidorMaster, which ConsultarServidorMaster uses to build the
 * address and run the request through LerResposta. A failed request travels up as an exception;
 * ConsultarServidorMaster catches it and turns it into a false result, a log line and a reason for
 * the operator.
 */
#include "net/master_server.h"

#include <charconv>

#include "common/replicador_settings.h"
#include "common/settings_codec.h"
#include "common/sql_text.h"
#include "net/curl_session.h"
#include "net/gerar_token.h"

namespace replicador {
namespace {

// libcurl may deliver the body in several pieces, so they are appended. Returning a number other
// than size * count would make libcurl abort the transfer.
size_t GuardarResposta(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string LerResposta(const TServidorMaster& config, const std::string& url, long timeoutMs) {
  CurlSession session;
  CURL* curl = session.handle();
  std::string corpo;
  // The token depends on the current time, so it is made anew for each request.
  const std::string token = GerarToken(kUsuarioServidorMaster, Agora(), config.TextoFixo);
  Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Basic credentials go out with the first request; no challenge round trip.
  Curl().easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  Curl().easy_setopt(curl, CURLOPT_USERNAME, kUsuarioServidorMaster);
  Curl().easy_setopt(curl, CURLOPT_PASSWORD, token.c_str());
  // The master server is reached directly, whatever proxy the environment names.
  Curl().easy_setopt(curl, CURLOPT_PROXY, "");
  // Turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR. Without it the server's error
  // page would be taken for the answer.
  Curl().easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  // The total limit includes the time spent connecting, so the two limits do not add up.
  Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, GuardarResposta);
  Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &corpo);
  session.Perform();
  return corpo;
}

// Rounds up, so a short limit does not read as zero: 4000 gives "4 s", 4001 gives "5 s" and 1
// gives "1 s".
std::string Segundos(long ms) { return std::to_string((ms + 999) / 1000) + " s"; }

std::string MotivoSemResposta(const CurlError& e, long timeoutMs) {
  std::string motivo;
  switch (e.code()) {
    case CURLE_OPERATION_TIMEDOUT:
      motivo = "não respondeu em " + Segundos(timeoutMs);
      break;
    case CURLE_COULDNT_CONNECT:
      motivo = "recusou a conexão";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      motivo = "não foi encontrado pelo nome";
      break;
    case CURLE_HTTP_RETURNED_ERROR:
      motivo = "respondeu com erro";
      break;
    default:
      motivo = "não pôde ser consultado";
  }
  return motivo + " (" + e.what() + ")";
}

}  // namespace

bool TServidorMaster::Configurado() const {
  return !Trim(Servidor1).empty() || !Trim(Servidor2).empty();
}

TServidorMaster LerServidorMaster(const IniFile& ini) {
  TServidorMaster config;
  const auto encoded = [&ini](const char* key) {
    // A missing key gives an empty text and nothing is decoded.
    const auto raw = ini.Read(kSecaoConfiguracao, key);
    return raw ? DecodificarValor(*raw) : std::string();
  };
  config.Servidor1 = encoded("MASTERSERVER1");
  config.Servidor2 = encoded("MASTERSERVER2");
  config.TextoFixo = encoded("MASTERTOKEN");
  if (const auto porta = ini.Read(kSecaoConfiguracao, "MASTERPORT")) {
    int value = 0;
    const auto [end, ec] = std::from_chars(porta->data(), porta->data() + porta->size(), value);
    // The whole value must be a number from 1 to 65535. "0", "8081x" or a number too big for int
    // leaves the default port.
    if (ec == std::errc() && end == porta->data() + porta->size() && value > 0 && value < 65536)
      config.Porta = value;
  }
  if (const auto prazo = ini.Read(kSecaoConfiguracao, "MASTERTIMEOUT")) {
    int value = 0;
    const auto [end, ec] = std::from_chars(prazo->data(), prazo->data() + prazo->size(), value);
    // Takes 1 to 600 seconds and stores milliseconds, so "15" becomes 15000. Other values leave
    // the default.
    if (ec == std::errc() && end == prazo->data() + prazo->size() && value > 0 && value <= 600)
      config.PrazoMs = value * 1000L;
  }
  return config;
}

std::string UrlConsultaIPServidor(const std::string& servidor, int porta,
                                  const std::string& codEntidade) {
  return "http://" + servidor + ":" + std::to_string(porta) + "/datasnap/rest/TTarvomiServer" +
         "/ConsultaIPServidor" + "/" + CodificarValor(codEntidade);
}

bool ConsultarServidorMaster(const TServidorMaster& config, const std::string& servidor,
                             const std::string& codEntidade, std::string& resposta,
                             const TEvLog& Log, long timeoutMs, std::string* motivo) {
  std::string corpo;
  try {
    corpo =
        LerResposta(config, UrlConsultaIPServidor(servidor, config.Porta, codEntidade), timeoutMs);
  } catch (const std::exception& e) {
    // Clears what an earlier call may have left, so the caller cannot take an old answer for this
    // server's.
    resposta.clear();
    if (motivo) {
      // A CurlError has a code to choose the wording by; other exceptions get the general sentence
      // with their own text.
      const auto* curl = dynamic_cast<const CurlError*>(&e);
      *motivo = curl ? MotivoSemResposta(*curl, timeoutMs)
                     : std::string("não pôde ser consultado (") + e.what() + ")";
    }
    if (Log) Log(kLinhaOutroServidor);
    return false;
  }
  resposta = std::move(corpo);
  if (Log) Log(kLinhaConectado + codEntidade);
  // When the body is not empty, motivo stays as the caller passed it.
  if (resposta.empty() && motivo) *motivo = "respondeu sem conteúdo";
  return !resposta.empty();
}

}  // namespace replicador
