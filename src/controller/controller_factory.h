#pragma once
#include "controller/interfaces.h"

namespace replicador {

// Holds no state and makes no decisions: every operation hands its arguments, in order, to
// the New of one controller class. Conexao, NewControllerETL and Replicator are defined in
// controller_factory.cpp, Metadata in controller_factory_metadata.cpp.
class TControllerFactory : public IControllerFactory {
 public:
  static IControllerFactoryPtr New() { return std::make_shared<TControllerFactory>(); }
  IControllerConexaoPtr Conexao() override;
  IControllerETLPtr NewControllerETL() override;
  IControllerReplicatorPtr Replicator(const TTipsConexao& Replicador) override;
  IControllerMetadataPtr Metadata(const TTipsConexao& Replicador) override;
};

}  // namespace replicador
