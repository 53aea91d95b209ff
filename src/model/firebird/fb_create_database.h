#pragma once
#include "model/tipificacoes.h"

namespace replicador {

// Creates an empty database file with UTF8 as its default character set, on the server named
// in the parameters or through the embedded engine when no server is named. Throws Error.
void CreateDatabaseFile(const TTipsConexao& tips);

}  // namespace replicador
