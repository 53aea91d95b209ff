#pragma once
#include <string>

#include "model/tipificacoes.h"

namespace replicador {

// Whether a server name stands for this machine over the loopback (localhost, 127.0.0.0/8,
// ::1): traffic that never leaves the machine.
bool IsLoopbackServer(const std::string& server);

// Whether the link to the record's server must be encrypted: WireCrypt "Required", or no
// choice made and a server beyond the loopback.
bool WireCryptRequired(const TTipsConexao& tips);

// The client configuration an attach carries (isc_dpb_config): the embedded engine's provider,
// or for a server the link's encryption, the authentication plugins (SRP only, Legacy_Auth
// after them when allowed) and compression. Set here, not left to the client's firebird.conf,
// so that every machine the program runs on talks alike.
std::string AttachConfig(const TTipsConexao& tips);

}  // namespace replicador
