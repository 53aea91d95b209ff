#pragma once
#include <string>

#include "model/tipificacoes.h"

namespace replicador {

// Creates an empty database file with UTF8 as its default character set, on the server named
// in the parameters or through the embedded engine when no server is named. Throws Error.
// Without forced writes the server does not wait for the disk (throw-away test databases).
void CreateDatabaseFile(const TTipsConexao& tips, bool forced_writes = true);

// The SYSDBA password that Debian's Firebird package generated for the local server
// (ISC_PASSWORD in /etc/firebird/3.0/SYSDBA.password), or empty when it cannot be read.
std::string LocalServerRecordedPassword();

}  // namespace replicador
