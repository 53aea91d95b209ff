#include "model/motivo_falha_conexao.h"

#include <firebird/Interface.h>

#include <algorithm>

#include "common/error.h"

namespace replicador {
namespace {

// A failed call that lasted about the whole connect time-out was cut by it.
bool EsgotouOPrazo(int connectTimeout, std::chrono::milliseconds tempo) {
  return connectTimeout > 0 &&
         tempo >= std::chrono::seconds(connectTimeout) - std::chrono::milliseconds(500);
}

// The phrase for an error that tells why the database could not be reached; empty otherwise.
std::string Frase(const std::exception& error, int connectTimeout,
                  std::chrono::milliseconds tempo) {
  const auto* e = dynamic_cast<const DbError*>(&error);
  if (!e) return {};
  const auto has = [e](intptr_t code) {
    return std::find(e->codes().begin(), e->codes().end(), code) != e->codes().end();
  };
  const std::string sem_resposta =
      "sem resposta do servidor em " + std::to_string(connectTimeout) + " s";
  if (has(isc_wirecrypt_incompatible) || has(isc_miss_wirecrypt) || has(isc_wirecrypt_key))
    return "a conexão não pôde ser cifrada: o servidor não cifra (WireCrypt = Disabled no "
           "firebird.conf dele) ou autentica só pelo modo legado, que não dá chave de cifra; "
           "ponha WireCrypt = Enabled e a autenticação Srp no servidor, ou aceite o link sem "
           "cifra com WIRECRYPT=Enabled no Replicador.Ini";
  if (has(isc_login)) return "usuário ou senha recusados pelo servidor";
  // Firebird 3 answers so when client and server share no authentication plugin.
  if (has(isc_login_error))
    return "o servidor recusou o login sem dizer por quê (veja o firebird.log dele); se ele só "
           "autentica pelo modo legado (Legacy_Auth), crie o usuário com SRP no servidor ou "
           "permita o modo legado com LEGACYAUTH=True no Replicador.Ini";
  if (has(isc_io_open_err))
    return "arquivo do banco não encontrado no servidor ou sem permissão de acesso";
  if (has(isc_net_lookup_err)) return "nome do servidor desconhecido";
  if (has(isc_net_connect_err))
    return EsgotouOPrazo(connectTimeout, tempo) ? sem_resposta
                                                : "conexão recusada: nada atende nessa porta";
  if (has(isc_connect_reject))
    return EsgotouOPrazo(connectTimeout, tempo) ? sem_resposta : "o servidor rejeitou a conexão";
  if (has(isc_shutdown) || has(isc_att_shutdown))
    return "o banco foi desligado (shutdown) pelo administrador ou com o servidor";
  // The watchdog cut an attach whose handshake outlasted the connect time-out.
  if (e->connection_lost() && EsgotouOPrazo(connectTimeout, tempo)) return sem_resposta;
  if (e->connection_lost()) return "a conexão com o servidor caiu";
  return {};
}

}  // namespace

std::string MotivoDaFalhaDeConexao(const std::exception& e, int connectTimeout,
                                   std::chrono::milliseconds tempo) {
  std::string frase = Frase(e, connectTimeout, tempo);
  if (frase.empty()) frase = "a conexão não pôde ser aberta";
  return frase + " (" + e.what() + ")";
}

std::string ExplicarErroDoBanco(const std::exception& e, int connectTimeout,
                                std::chrono::milliseconds tempo) {
  const std::string frase = Frase(e, connectTimeout, tempo);
  return frase.empty() ? std::string(e.what()) : frase + " (" + e.what() + ")";
}

std::string LinhaDoMotivo(const std::string& motivo) {
  // An entry that attached at the start of the cycle and was lost later has no attach error.
  return "MOTIVO: " + (motivo.empty() ? std::string("a conexão caiu durante o ciclo") : motivo);
}

}  // namespace replicador
