/*
 * Lets the server count per receiver and folds the groups into a map; a receiver without rows has
 * no entry.
 */
#include "controller/cache_por_receptor.h"

namespace replicador {

std::map<int, int64_t> CachePorReceptor(IModelConexao& Replicador) {
  std::map<int, int64_t> rows;
  IModelQuery& query = Replicador.Query(2).OpenSQL(
      "SELECT IDRECEIVER, COUNT(*) AS TOTAL FROM REPLICACAO GROUP BY IDRECEIVER");
  for (; !query.Eof(); query.Next()) {
    const Value& id = query.FieldByName("IDRECEIVER");
    // NULL and 0 come as separate groups but share key 0, hence the sum: 3 and 2 give 5.
    rows[id.IsNull() ? 0 : static_cast<int>(id.AsInteger())] +=
        query.FieldByName("TOTAL").AsInteger();
  }
  return rows;
}

}  // namespace replicador
