/*
 * Feeds the replication cluster damaged input, namely bad register rows, untidy table lists and
 * malformed ini files, and checks that the good nodes still end up with equal data. Each test
 * builds its own cluster, lets its workload write changes, runs cycles and then judges the
 * databases by a convergence report. Two tests also require that nothing is left pending. The
 * register test uses a looser helper, because pairs with an unusable row cannot be compared at
 * all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "common/sql_text.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;
using Lines = std::vector<std::string>;

const std::string kHyphens(66, '-');

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next cycle reads it. Binary mode keeps the \r\n and byte order mark of the test texts as
  // written.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every cycle ends with its closing line, whatever it met.
void ExpectClosed(const Lines& lines) {
  // ASSERT leaves this function on an empty list, where back() would be undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kHyphens) << Join(lines, "\n");
}

// The good nodes converge; what could not be compared concerns only the bad rows.
void ExpectGoodNodesConverged(ReliabilityCluster& cluster, size_t bad_rows) {
  // The number of cycles is fixed, so changes not delivered after four of them show up as unequal
  // entries.
  for (int i = 0; i < 4; ++i) ExpectClosed(cluster.Cycle());
  const TConvergenceReport report = cluster.Check();
  for (const TConvergenceEntry& entry : report.Entries)
    EXPECT_TRUE(entry.Equal()) << test::Describe(report);
  // Each pair not compared has a bad row on one side (their ids start at 11), and each bad row
  // is among them.
  std::set<int> unread;
  for (const TNotCompared& n : report.NotCompared) {
    // The larger id picks out the bad side: a pair of 2 and 13 gives 13, while a pair of 2 and 3
    // gives 3 and fails the next check.
    const int bad = std::max(n.SenderId, n.ReceiverId);
    EXPECT_GE(bad, 11) << test::Describe(report);
    unread.insert(bad);
  }
  // The set counts a row once however many pairs it appears in, so the size matches only if every
  // bad row turned up.
  EXPECT_EQ(unread.size(), bad_rows) << test::Describe(report);
  // With no table compared, the loop over the entries would pass without checking anything.
  EXPECT_GT(report.TablesCompared, 0);
}

TEST(ReliabilityInput, BadRegisterRowsAreReportedAndTheOthersReplicate) {
  ReliabilityCluster cluster;
  // Ports that are not numbers exist only where the column was changed by hand.
  test::RunSql(cluster.fx().replicator(), "ALTER TABLE BANCOS ALTER COLUMN PORT TYPE VARCHAR(12)");
  // The port is pasted into the statement as SQL, so it carries its own quotes and row 11 can hold
  // a real NULL. Row 15 is numeric but above 65535, the highest TCP port.
  struct Row {
    int id;
    std::string host, path, port;
  } rows[] = {{11, "127.0.0.1", "/nowhere/x.fdb", "NULL"},
              {12, "127.0.0.1", "", "'3050'"},
              {13, "no-such-host.invalid", "/tmp/x.fdb", "'3050'"},
              {14, "127.0.0.1", "/tmp/x.fdb", "'porta'"},
              {15, "127.0.0.1", "/tmp/x.fdb", "'99999'"}};
  for (const Row& r : rows)
    test::RunSql(cluster.fx().replicator(),
                 "INSERT INTO BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, PORT, ENVIAR, "
                 "RECEBER, PRIORIDADE) VALUES (" +
                     std::to_string(r.id) + ", 'Ruim " + std::to_string(r.id) + "', " +
                     QuotedStr(r.host) + ", " + QuotedStr(r.path) + ", 'SYSDBA', 'x', " + r.port +
                     ", 1, 1, 0)");
  cluster.workload().Run(40);
  const Lines lines = cluster.Cycle();
  ExpectClosed(lines);
  for (const Row& r : rows) {
    // The rows are stored as "Ruim 11" and so on, but the report is expected to show the name in
    // capitals.
    const std::string name = "RUIM " + std::to_string(r.id);
    // Whole lines are compared, so both forms of the warning, which differ in their hyphens, have
    // to be listed.
    const bool reported =
        std::find(lines.begin(), lines.end(),
                  "-- ATENÇÃO -- BANCO " + name + " ESTÁ FORA DA REDE") != lines.end() ||
        std::find(lines.begin(), lines.end(),
                  "---- ATENÇÃO ---- BANCO " + name + " ESTÁ FORA DA REDE") != lines.end();
    EXPECT_TRUE(reported) << name << "\n" << Join(lines, "\n");
  }
  ExpectGoodNodesConverged(cluster, std::size(rows));
}

TEST(ReliabilityInput, TableListsWithQuotesBlanksAndDoubledCommas) {
  ReliabilityCluster cluster;
  test::RunSql(cluster.fx().replicator(),
               "UPDATE BANCOS SET TABELASRECEBE = ' \"WL_PEDIDO\" ,, WL_CODIGO ,' WHERE ID = 2");
  // Split at the commas, this gives two table names, an empty entry and a bare pair of quotes.
  test::RunSql(cluster.fx().replicator(),
               "UPDATE BANCOS SET TABELASRECEBE = 'WL_CODIGO,,\"WL_PEDIDO\",\"\"' WHERE ID = 3");
  cluster.workload().Run(60);
  const TConvergenceReport report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

TEST(ReliabilityInput, OddFieldsAndOrderFilesLoseNothing) {
  ReliabilityCluster cluster;
  const std::string fields = cluster.fx().folder() + "/FIELDS.ini";
  const std::string order = cluster.fx().folder() + "/TABLE_INSERT_ORDER.ini";
  // Both files are read before the first overwrite, since the end of the test puts these texts
  // back.
  const std::string good_fields = test::ReadFile(fields);
  const std::string good_order = test::ReadFile(order);
  cluster.workload().Run(60);
  for (const std::string& odd :
       {std::string("garbage without a section\n[No 1]\nWL_PEDIDO=FILIAL,,NUMERO\n"
                    "=x\n[No 2\nWL_CODIGO\n"),
        std::string("[No 1]\nWL_PEDIDO=NAO_EXISTE\n[No 2]\nWL_CODIGO=*\n"),
        std::string("\xEF\xBB\xBF[No 1]\r\nWL_PEDIDO\r\n[No 1]\r\nWL_PEDIDO=\r\n")}) {
    WriteFile(fields, odd);
    // Names without their "N=" (a hand-edited file): the receiver's list holds only blanks.
    WriteFile(order, "[No 2]\r\nWL_PEDIDO\r\n\r\nWL_CODIGO\r\n=\r\n");
    // With odd files a cycle only has to finish; whether the data arrived is judged after the good
    // files are restored.
    ExpectClosed(cluster.Cycle());
  }
  WriteFile(fields, good_fields);
  WriteFile(order, good_order);
  const TConvergenceReport report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
