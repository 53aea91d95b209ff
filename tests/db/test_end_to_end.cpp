#include <gtest/gtest.h>

#include <thread>

#include "common/error.h"
#include "controller/controller_factory.h"
#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;
using Rows = std::vector<std::string>;

struct Mode {
  bool sequencer;
  bool injectBankId;
};

std::string Name(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.sequencer ? "Sequential" : "Batch") +
         (info.param.injectBankId ? "WithBankId" : "WithoutBankId");
}

// A replicator and three nodes built by the structure controller: A sends and receives, B only
// receives, C only sends. Other programs write on A and C; the engine's cycles must leave every
// receiver with exactly each sender's rows and nothing pending anywhere.
class EndToEndTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    fx_.Controller()->createReplicationBank("");
    a_ = fx_.AddNode(1, "A", true, true);
    b_ = fx_.AddNode(2, "B", false, true);
    c_ = fx_.AddNode(3, "C", true, false);
    for (const TTipsConexao& node : {a_, b_, c_}) {
      test::RunSql(node,
                   "CREATE TABLE PEDIDO (FILIAL INTEGER NOT NULL, NUMERO INTEGER NOT NULL, OBS "
                   "VARCHAR(40), CONSTRAINT PK_PEDIDO PRIMARY KEY (FILIAL, NUMERO))");
      test::RunSql(node,
                   "CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))");
    }
    fx_.Controller(GetParam().injectBankId)
        ->createReplicationStructure(StructureFixture::kApplication, "");
  }

  // Runs one cycle, as the component does on a worker. One cycle is enough for these few rows:
  // whatever is pending afterwards (an echo of the engine's own writes, say) is a fault.
  void Replicate() {
    Rows lines;
    std::thread worker([&] {
      IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(fx_.replicator);
      controller->Log([&](const std::string& line) { lines.push_back(line); });
      controller->InjectBankId(GetParam().injectBankId);
      controller->Replicate(50, "", GetParam().sequencer);
    });
    worker.join();
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos);
    EXPECT_FALSE(Pending());
  }

  bool Pending() {
    int pending = std::stoi(test::QueryScalar(fx_.replicator, "SELECT COUNT(*) FROM REPLICACAO"));
    for (const TTipsConexao& node : {a_, b_, c_})
      pending += std::stoi(test::QueryScalar(node, "SELECT COUNT(*) FROM REPLICACAO"));
    return pending > 0;
  }

  // The rows of one sender (its FILIAL and its range of client ids) as held by a node.
  static Rows RowsOf(const TTipsConexao& node, int filial) {
    Rows rows = StructureFixture::Column(
        node,
        "SELECT 'P' || FILIAL || '/' || NUMERO || '/' || COALESCE(OBS, '') FROM PEDIDO "
        "WHERE FILIAL = " +
            std::to_string(filial) + " ORDER BY 1");
    for (const std::string& row : StructureFixture::Column(
             node, "SELECT 'C' || ID || '/' || COALESCE(NOME, '') FROM CLIENTE WHERE ID / 10 = " +
                       std::to_string(filial) + " ORDER BY 1"))
      rows.push_back(row);
    return rows;
  }

  StructureFixture fx_;
  TTipsConexao a_, b_, c_;
};

TEST_P(EndToEndTest, ReceiversHoldExactlyTheSendersRows) {
  // A writes FILIAL 1 and clients 10..19, C writes FILIAL 3 and clients 30..39.
  test::RunSql(a_, "INSERT INTO PEDIDO (FILIAL, NUMERO, OBS) VALUES (1, 1, 'a1')");
  test::RunSql(a_, "INSERT INTO PEDIDO (FILIAL, NUMERO, OBS) VALUES (1, 2, 'a2')");
  test::RunSql(a_, "INSERT INTO CLIENTE (ID, NOME) VALUES (10, 'Ana')");
  test::RunSql(a_, "INSERT INTO CLIENTE (ID, NOME) VALUES (11, 'O''Brien')");
  test::RunSql(c_, "INSERT INTO PEDIDO (FILIAL, NUMERO, OBS) VALUES (3, 1, 'c1')");
  test::RunSql(c_, "INSERT INTO PEDIDO (FILIAL, NUMERO, OBS) VALUES (3, 2, 'c2')");
  test::RunSql(c_, "INSERT INTO CLIENTE (ID, NOME) VALUES (30, 'Caio')");
  Replicate();
  EXPECT_EQ(RowsOf(b_, 1), (Rows{"P1/1/a1", "P1/2/a2", "C10/Ana", "C11/O'Brien"}));
  EXPECT_EQ(RowsOf(a_, 3), RowsOf(c_, 3));

  // Updates (one of them moves a row to another key) and deletes.
  test::RunSql(a_, "UPDATE PEDIDO SET OBS = 'a1x' WHERE FILIAL = 1 AND NUMERO = 1");
  test::RunSql(a_, "UPDATE PEDIDO SET NUMERO = 9 WHERE FILIAL = 1 AND NUMERO = 2");
  test::RunSql(a_, "DELETE FROM CLIENTE WHERE ID = 10");
  test::RunSql(c_, "UPDATE PEDIDO SET NUMERO = 7, OBS = 'c7' WHERE NUMERO = 1");
  test::RunSql(c_, "DELETE FROM PEDIDO WHERE NUMERO = 2");
  test::RunSql(c_, "UPDATE CLIENTE SET NOME = 'Caio 2' WHERE ID = 30");
  test::RunSql(c_, "INSERT INTO CLIENTE (ID, NOME) VALUES (31, 'Cris')");
  Replicate();

  const Rows fromA = RowsOf(a_, 1);
  const Rows fromC = RowsOf(c_, 3);
  EXPECT_EQ(fromA, (Rows{"P1/1/a1x", "P1/9/a2", "C11/O'Brien"}));
  EXPECT_EQ(fromC, (Rows{"P3/7/c7", "C30/Caio 2", "C31/Cris"}));
  EXPECT_EQ(RowsOf(b_, 1), fromA);
  EXPECT_EQ(RowsOf(b_, 3), fromC);
  EXPECT_EQ(RowsOf(a_, 3), fromC);
  // C sends only: it never receives A's rows.
  EXPECT_EQ(RowsOf(c_, 1), Rows{});

  if (GetParam().injectBankId && !GetParam().sequencer) {
    // Rows written by the replicator carry the id of the database they came from.
    EXPECT_EQ(StructureFixture::Column(
                  b_, "SELECT DISTINCT FILIAL || '<-' || RPL_IDFILIAL FROM PEDIDO ORDER BY 1"),
              (Rows{"1<-1", "3<-3"}));
    EXPECT_EQ(StructureFixture::Column(a_,
                                       "SELECT DISTINCT COALESCE(RPL_IDFILIAL, 0) FROM CLIENTE "
                                       "ORDER BY 1"),
              (Rows{"0", "3"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEndTest,
                         ::testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true},
                                           Mode{true, true}),
                         Name);

}  // namespace
}  // namespace replicador
