#pragma once
#include "controller/interfaces.h"

namespace replicador {

// Makes a row-transfer object for each pair of connections it is given.
class TControllerETL : public IControllerETL {
 public:
  static IControllerETLPtr New();
  IModelETLPtr NewETL(IModelConexaoPtr ConexaoProvider, IModelConexaoPtr ConexaoDest) override;

 private:
  IModelETLPtr FModelETL;  // the transfer object made last
};

}  // namespace replicador
