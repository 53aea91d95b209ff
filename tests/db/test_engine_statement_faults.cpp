#include <gtest/gtest.h>

#include <algorithm>

#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

Lines Errors(const Lines& lines) {
  Lines errors;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
               [](const std::string& line) { return line.rfind("ERROR", 0) == 0; });
  return errors;
}

// What the receiver's copy of T lacks, each a fault of the statement or of the pair, never of
// any one row.
struct ReceiverFault {
  const char* name;
  std::vector<std::string> ddl;  // run on the receiver after the table is created
};

// A fault that every row of the table would meet is one line for the pair and table, every
// cycle: the part is not split down to its keys, nothing is written and the rows stay cached.
TEST(EngineStatementFaults, AFaultOfTheStatementIsOneLineForThePairAndTable) {
  const std::vector<ReceiverFault> faults = {
      {"MissingColumn", {"ALTER TABLE T DROP OBS"}},
      {"OtherKey",
       {"ALTER TABLE T DROP CONSTRAINT PK_T", "ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (N)"}},
      {"NoKey", {"ALTER TABLE T DROP CONSTRAINT PK_T"}},
  };
  for (const ReceiverFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ReplicationFixture fx;
    fx.AddNode({"Matriz", 1, 1, true, false});
    fx.AddNode({"Loja", 2, 2, false, true});
    fx.CreateTable(
        "CREATE TABLE T (ID INTEGER NOT NULL, N INTEGER NOT NULL, OBS VARCHAR(20), "
        "CONSTRAINT PK_T PRIMARY KEY (ID))",
        "T", {"ID"});
    for (const std::string& sql : fault.ddl) test::RunSql(fx.node(1), sql);
    // Key N = 1 on the receiver's other key: an upsert matched on it would overwrite this row.
    test::RunSql(fx.node(1), "INSERT INTO T (ID, N) VALUES (1000, 1)");
    test::RunSql(fx.node(0),
                 "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 300) DO BEGIN "
                 "INSERT INTO T (ID, N, OBS) VALUES (:I, 1, 'matriz'); I = I + 1; END END");
    for (int cycle = 0; cycle < 2; ++cycle) {
      const Lines errors = Errors(fx.RunCycle(1000));
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      EXPECT_EQ(errors[0].rfind("ERROR: Matriz -> Loja | TABELA: T | ", 0), 0u) << errors[0];
    }
    EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT LIST(ID) FROM T"), "1000");
    EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "300");
  }
}

}  // namespace
}  // namespace replicador
