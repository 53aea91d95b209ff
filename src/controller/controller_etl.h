#pragma once
#include "controller/interfaces.h"

namespace replicador {

// Makes a row-transfer object for each pair of connections it is given; the object is the
// caller's, and holds nothing of it once made.
class TControllerETL : public IControllerETL {
 public:
  static IControllerETLPtr New();
  IModelETLPtr NewETL(IModelConexaoPtr ConexaoProvider, IModelConexaoPtr ConexaoDest) override;
};

}  // namespace replicador
