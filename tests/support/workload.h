#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/interfaces.h"
#include "model/tipificacoes.h"

namespace replicador::test {

class ReplicationFixture;

// A seeded, reproducible stream of inserts, updates (key changes included) and deletes on
// several writing databases, over two tables: WL_PEDIDO with a composite key (FILIAL, NUMERO)
// and WL_CODIGO keyed on a long text (up to 1000 characters, so its key text comes near the
// capture table's 1024). Values carry NULLs, quotes, commas, accents and BLOB text. Each key is
// written by one database only (FILIAL is the writer's ID; CODIGO begins with it): the system
// has no conflict resolution. Writes go through attachments of their own whose process name is
// not the replicator's, so the capture triggers record them.
class Workload {
 public:
  struct Options {
    uint32_t seed = 1;
    // Single quotes inside key values (the key text cannot carry them; see the tests).
    bool quotes_in_keys = false;
  };

  Workload(std::vector<TTipsConexao> writers, Options options);
  ~Workload();

  // The tables' DDL; run on every database before the structure is installed.
  static std::vector<std::string> TableDdl();
  static std::vector<std::string> TableNames() { return {"WL_PEDIDO", "WL_CODIGO"}; }

  // A writer switched off takes no changes (its server is down).
  void SetWriting(size_t writer, bool on) { writers_.at(writer).on = on; }
  // Runs n random changes, each in its own transaction.
  void Run(int n);
  int64_t changes() const { return changes_; }

 private:
  struct Writer {
    TTipsConexao tips;
    IModelConexaoPtr db;
    std::set<int> pedidos;
    std::set<std::string> codigos;
    int next_numero = 1;
    bool on = true;
  };

  void Execute(Writer& w, const std::string& sql);
  void ChangePedido(Writer& w);
  void ChangeCodigo(Writer& w);
  std::string Text(size_t max_length);
  std::string NewCodigo(Writer& w);
  std::string MaybeNull(const std::string& literal);
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  Options options_;
  std::mt19937 random_;
  std::vector<Writer> writers_;
  int64_t changes_ = 0;
};

}  // namespace replicador::test
