/*
 * Ties one connection's transaction to a C++ scope, with active_ telling the destructor whether to
 * roll back.
 */
#include "model/scoped_transaction.h"

#include "model/model_log.h"

namespace replicador {

TScopedTransaction::TScopedTransaction(IModelConexao& connection) : connection_(connection) {
  connection_.StartTransaction();
  active_ = true;
}

TScopedTransaction::~TScopedTransaction() {
  if (!active_) return;
  try {
    connection_.Rollback();
  } catch (const std::exception& e) {
    GravarLog(std::string("Falha ao desfazer a transação: ") + e.what());
  }
}

void TScopedTransaction::Commit() {
  connection_.Commit();
  // Not reached when the commit raises, so the destructor then rolls back.
  active_ = false;
}

}  // namespace replicador
