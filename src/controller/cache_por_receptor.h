#pragma once
#include <cstdint>
#include <map>

#include "model/interfaces.h"

namespace replicador {

// The replicator's cache rows by receiver ID (0: not yet given their receivers), in one
// request on query object 2. Raises DbError.
std::map<int, int64_t> CachePorReceptor(IModelConexao& Replicador);

}  // namespace replicador
