#pragma once
#include "model/interfaces.h"

namespace replicador {

// The explicit transaction of one connection for one piece of work: started on construction,
// committed only by Commit, rolled back on destruction otherwise. Errors: construction and
// Commit raise the database's error; a rollback on destruction never raises (it runs while
// another error is on its way, or after an early return), it writes its failure to the daily
// log, so the caller always sees the first error. Holds a reference to the connection, which
// must outlive it; one thread, like the connection.
class TScopedTransaction {
 public:
  explicit TScopedTransaction(IModelConexao& connection);
  ~TScopedTransaction();
  TScopedTransaction(const TScopedTransaction&) = delete;
  TScopedTransaction& operator=(const TScopedTransaction&) = delete;

  void Commit();
  bool Active() const { return active_; }

 private:
  IModelConexao& connection_;
  bool active_ = false;
};

}  // namespace replicador
