#pragma once
#include <string>
#include <string_view>

namespace replicador {

// A local calendar moment, to the second.
struct TMomento {
  int Ano = 0;
  int Mes = 0;
  int Dia = 0;
  int Hora = 0;
  int Minuto = 0;
  int Segundo = 0;
};

// The current local date and time.
TMomento Agora();

// MD5 (RFC 1321) of the text's bytes as 32 upper-case hexadecimal digits.
std::string GerarMD5(std::string_view text);

// The 47-character access token the master server expects as the basic-auth password: the
// digest of "0" + user + yyyymmddhhnnss + "000" + fixed text, with the moment's parts spread
// through it in hexadecimal. The fixed text is a secret shared with the master server.
std::string GerarToken(const std::string& usuario, const TMomento& momento,
                       const std::string& textoFixo);

}  // namespace replicador
