/*
 * Builds the client configuration text for one attach. An empty server name selects the embedded
 * engine; otherwise the encryption choice, or the loopback test when none was made, settles the
 * link's setting.
 */
#include "model/firebird/fb_attach_config.h"

#include <arpa/inet.h>

#include "common/sql_text.h"

namespace replicador {

bool IsLoopbackServer(const std::string& server) {
  const std::string name = ToUpper(Trim(server));
  if (name == "LOCALHOST" || name == "::1" || name == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool WireCryptRequired(const TTipsConexao& tips) {
  if (tips.WireCrypt == "Enabled") return false;
  return tips.WireCrypt == "Required" || !IsLoopbackServer(tips.Server);
}

std::string AttachConfig(const TTipsConexao& tips) {
  if (tips.Server.empty()) return "Providers=Engine12";
  std::string config = WireCryptRequired(tips) ? "WireCrypt=Required" : "WireCrypt=Enabled";
  config += tips.LegacyAuth ? "\nAuthClient=Srp256,Srp,Legacy_Auth" : "\nAuthClient=Srp256,Srp";
  if (tips.WireCompression) config += "\nWireCompression=true";
  return config;
}

}  // namespace replicador
