/*
 * Builds the time-dependent password for the master server. The moment goes in twice: as decimal
 * text inside the hashed string, and as hexadecimal pairs inserted into the digest. Both must come
 * from the same TMomento, and the insertions must keep their order.
 */
#include "net/gerar_token.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>

#include "common/error.h"
#include "common/sql_text.h"

namespace replicador {
namespace {

// Gives two digits for any value (12 becomes "0C"), which keeps the insert positions in GerarToken
// fixed.
std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string Decimal(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

TMomento Agora() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string GerarMD5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1)
    throw Error("Não foi possível calcular o MD5");
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += Hex2(digest[i]);
  return hex;
}

std::string GerarToken(const std::string& usuario, const TMomento& m,
                       const std::string& textoFixo) {
  const std::string carimbo = Decimal(m.Ano, 4) + Decimal(m.Mes, 2) + Decimal(m.Dia, 2) +
                              Decimal(m.Hora, 2) + Decimal(m.Minuto, 2) + Decimal(m.Segundo, 2);
  std::string token = GerarMD5("0" + Trim(usuario) + carimbo + "000" + textoFixo);
  // Each insertion goes before the character at the given 1-based position of the text as it
  // stands after the previous insertions; the master server reads them back at these places.
  token.insert(6, Hex2(m.Mes));
  // For 2024 and minute 30 this inserts "181E". Each later index lies beyond the pieces already
  // inserted, so those keep their places; the 15 added characters bring the 32 digest digits to
  // 47.
  token.insert(10, Hex2(m.Ano % 100) + Hex2(m.Minuto));
  token.insert(17, Hex2(m.Dia));
  token.insert(20, Hex2(m.Segundo));
  token.insert(27, Hex2(m.Hora));
  token.insert(34, "000");
  return token;
}

}  // namespace replicador
