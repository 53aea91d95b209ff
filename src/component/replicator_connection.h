#pragma once
#include <string>

#include "model/tipificacoes.h"

namespace replicador {

// The replicator database's connection settings out of the component's properties or the
// settings file, which name them alike: Host also serves as Server (the controllers reach the
// replicator database through Server only), DriverID is the component's TypeDB; the response
// time-out, wire compression, encryption and authentication go with them to every attachment made
// from the record.
template <class TSettings>
TTipsConexao ConexaoReplicador(const TSettings& s, const std::string& DriverID) {
  TTipsConexao tips;
  tips.Server = s.Host;
  tips.Port = s.Port;
  tips.Database = s.Path;
  tips.DriverID = DriverID;
  tips.DBVersion = s.DBVersion;
  tips.UserName = s.User;
  tips.Password = s.Password;
  tips.RoleName = s.RoleName;
  tips.VendorLib = s.VendorLib;
  tips.ResponseTimeout = s.ResponseTimeout;
  tips.WireCompression = s.WireCompression;
  tips.WireCrypt = s.WireCrypt;
  tips.LegacyAuth = s.LegacyAuth;
  return tips;
}

}  // namespace replicador
