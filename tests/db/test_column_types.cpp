/*
 * Builds one table with a column of every scalar type plus four array columns, replicates it from
 * one Firebird node to another and checks that each value arrives unchanged. The column lists
 * drive everything: the DDL, the INSERT text and the probes all come from them, so a type is added
 * by adding an entry. Rows are written on the sender, a cycle runs, and both tables are then read
 * whole and compared by position. The second half changes one array element to see the convergence
 * checker report it, then empties the receiver and refills it through the table backup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "controller/convergence_checker.h"
#include "model/firebird/fb_array.h"
#include "model/model_conexao.h"
#include "reliability_cluster.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;

// One column of the table that holds every type: its declaration and the SQL literals of the
// two rows that are not all nulls (row 1: ordinary values, row 2: edges). Row 3 is all nulls.
struct ColumnCase {
  const char* name;
  const char* type;
  const char* first;
  const char* second;
};

// The literals are pasted into the INSERT text as they stand, so they carry their own quotes, x''
// prefixes and doubled inner quotes. Each must fit its type: 999.9 is the largest NUMERIC(4,1)
// with four digits, and 0 is the lowest value the CHECK of D_POSITIVO accepts.
const ColumnCase kColumns[] = {
    {"C_SMALLINT", "SMALLINT", "-7", "32767"},
    {"C_INTEGER", "INTEGER", "123456", "-2147483648"},
    {"C_BIGINT", "BIGINT", "9223372036854775807", "-9223372036854775807"},
    {"C_NUM41", "NUMERIC(4,1)", "-12.5", "999.9"},
    {"C_NUM92", "NUMERIC(9,2)", "1234567.89", "-0.01"},
    {"C_DEC152", "DECIMAL(15,2)", "-9999999999999.99", "0"},
    {"C_NUM184", "NUMERIC(18,4)", "99999999999999.9999", "-0.0001"},
    {"C_FLOAT", "FLOAT", "3.25", "-1.5e30"},
    {"C_DOUBLE", "DOUBLE PRECISION", "3.141592653589793", "-1.25e-300"},
    {"C_DATE", "DATE", "'2024-02-29'", "'0001-01-01'"},
    {"C_TIME", "TIME", "'13:45:07.1234'", "'23:59:59.9999'"},
    {"C_TIMESTAMP", "TIMESTAMP", "'1999-12-31 23:59:59.9999'", "'9999-12-31 00:00:00'"},
    {"C_BOOLEAN", "BOOLEAN", "TRUE", "FALSE"},
    {"C_CHAR_UTF8", "CHAR(5) CHARACTER SET UTF8", "'ação'", "'€'"},
    {"C_VARCHAR_UTF8", "VARCHAR(20) CHARACTER SET UTF8", "'日本語 çã ''quoted'''", "''"},
    {"C_CHAR_1252", "CHAR(4) CHARACTER SET WIN1252", "'é'", "'Œx'"},
    {"C_VARCHAR_1252", "VARCHAR(20) CHARACTER SET WIN1252", "'São Paulo – Ré'", "'  '"},
    {"C_CHAR_OCTETS", "CHAR(4) CHARACTER SET OCTETS", "x'00FF0A00'", "x'41'"},
    {"C_VARCHAR_OCTETS", "VARCHAR(8) CHARACTER SET OCTETS", "x'00C3280080FF'", "x''"},
    {"C_BLOB_TEXT", "BLOB SUB_TYPE TEXT", "'texto ç'", "''"},
    {"C_BLOB_BINARY", "BLOB SUB_TYPE BINARY", "x'000102FF'", "x'00'"},
    {"C_DOMAIN", "D_POSITIVO", "42", "0"},
};

// Elements are laid end to end in the machine's own byte order with no count in front, so {1, -2}
// gives exactly 8 bytes.
std::string Int32s(std::initializer_list<int32_t> values) {
  std::string bytes;
  for (int32_t v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

std::string Int16s(std::initializer_list<int16_t> values) {
  std::string bytes;
  for (int16_t v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

// VARCHAR elements in a slice: the characters, ended by a zero byte, in a slot of the declared
// byte width plus two.
std::string Varchars(std::initializer_list<std::string> values, size_t width) {
  std::string bytes;
  for (const std::string& v : values) {
    bytes.append(v);
    // No value may be longer than width bytes, or its slot loses the closing zero. Beyond width +
    // 2 the unsigned subtraction wraps to a huge count. "ação" is 6 bytes in UTF-8, so at width 40
    // it gets 36 zeros and fills 42 bytes.
    bytes.append(width + 2 - v.size(), '\0');
  }
  return bytes;
}

// Each bounds pair is the lowest and highest subscript of one dimension, both included. The scale
// is a power of ten: with -2 the stored integer 12345 stands for 123.45.
FbArrayShape Shape(const char* field, unsigned char type, unsigned length, int scale,
                   std::vector<std::pair<int, int>> bounds) {
  FbArrayShape shape;
  shape.relation = "TIPOS";
  shape.field = field;
  shape.element_type = type;
  shape.element_length = length;
  shape.scale = scale;
  shape.bounds = std::move(bounds);
  return shape;
}

// Array columns (written through the client API: SQL has no array literals), and one element
// of each as the receiving server reads it.
struct ArrayColumn {
  const char* name;
  const char* type;
  FbArrayShape shape;
  // Raw slices for rows 1 and 2. Their size must agree with shape: C_ARR_2D has 2 x 2 elements of
  // 2 bytes, hence 8 bytes.
  std::string first, second;
  // Elements read back through SQL on the receiver: expression and expected text per row.
  const char* probe;
  const char* first_probe;
  const char* second_probe;
};

// The VARCHAR(10) element is 40 bytes long because a UTF8 character may take 4. In a slice the
// last subscript runs fastest, so {1, 2, 3, 4} fills [0,1], [0,2], [1,1], [1,2], and the probe
// C_ARR_2D[1, 2] must read 4.
std::vector<ArrayColumn> ArrayColumns() {
  return {
      {"C_ARR_INT", "INTEGER[4]", Shape("C_ARR_INT", blr_long, 4, 0, {{1, 4}}),
       Int32s({1, -2, 2147483647, 0}), Int32s({0, 0, 0, -2147483647 - 1}), "C_ARR_INT[3]",
       "2147483647", "0"},
      {"C_ARR_VARCHAR", "VARCHAR(10)[2] CHARACTER SET UTF8",
       Shape("C_ARR_VARCHAR", blr_varying, 40, 0, {{1, 2}}), Varchars({"ação", "b"}, 40),
       Varchars({"", "0123456789"}, 40), "C_ARR_VARCHAR[1]", "ação", ""},
      {"C_ARR_NUMERIC", "NUMERIC(9,2)[1:3]", Shape("C_ARR_NUMERIC", blr_long, 4, -2, {{1, 3}}),
       Int32s({12345, -1, 99999999}), Int32s({0, 5, -99999999}), "C_ARR_NUMERIC[3]", "999999.99",
       "-999999.99"},
      {"C_ARR_2D", "SMALLINT[0:1, 2]", Shape("C_ARR_2D", blr_short, 2, 0, {{0, 1}, {1, 2}}),
       Int16s({1, 2, 3, 4}), Int16s({-32768, 0, 0, 32767}), "C_ARR_2D[1, 2]", "4", "32767"},
  };
}

std::string CreateTable(const std::vector<ArrayColumn>& arrays) {
  std::string ddl = "CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY";
  for (const ColumnCase& c : kColumns) ddl += std::string(", ") + c.name + " " + c.type;
  for (const ArrayColumn& a : arrays) ddl += std::string(", ") + a.name + " " + a.type;
  // C_COMPUTED takes no part in WriteRows, since a computed column cannot be written; the server
  // derives it on each node.
  return ddl + ", C_COMPUTED COMPUTED BY (C_INTEGER * 2))";
}

// Writes rows 1 and 2 (scalars as literals, arrays through parameters) and row 3 all nulls.
void WriteRows(const TTipsConexao& node, const std::vector<ArrayColumn>& arrays) {
  for (int row = 1; row <= 2; ++row) {
    std::string columns = "ID", values = std::to_string(row);
    for (const ColumnCase& c : kColumns) {
      columns += std::string(",") + c.name;
      values += std::string(",") + (row == 1 ? c.first : c.second);
    }
    for (const ArrayColumn& a : arrays) {
      columns += std::string(",") + a.name;
      // Each array becomes a parameter named after its column, as in "...,:C_ARR_INT", which is
      // the name ParamByName looks up below. The time literals put colons inside quotes in the
      // same statement, and those must not count as parameters.
      values += std::string(",:") + a.name;
    }
    TTipsConexao own = node;
    own.ProcessName = "replicador-test-client";
    TModelConexao connection(own);
    IModelQuery& insert = connection.Query(0);
    insert.SQL("INSERT INTO TIPOS (" + columns + ") VALUES (" + values + ")");
    for (const ArrayColumn& a : arrays)
      insert.Params().ParamByName(a.name).SetValue(
          Value::Array(row == 1 ? a.first : a.second, a.shape.Encode()));
    insert.ExecSQL();
  }
  // No column or domain declares a default, so naming ID alone leaves the rest null, C_COMPUTED
  // included.
  test::RunSql(node, "INSERT INTO TIPOS (ID) VALUES (3)");
}

std::vector<std::vector<Value>> ReadTable(const TTipsConexao& node) {
  TModelConexao connection(node);
  // The order by ID makes index r mean ID r + 1 on both nodes, which ExpectSameRows relies on when
  // it pairs rows by index.
  IModelQuery& q = connection.Query(0).OpenSQL("SELECT * FROM TIPOS ORDER BY ID");
  std::vector<std::vector<Value>> rows;
  for (; !q.Eof(); q.Next()) {
    rows.emplace_back();
    for (int i = 0; i < q.FieldCount(); ++i) rows.back().push_back(q.Field(i));
  }
  return rows;
}

// Both tables row by row, value by value (rows 1 and 2 hold no nulls).
void ExpectSameRows(const TTipsConexao& sender, const TTipsConexao& receiver) {
  const auto sent = ReadTable(sender);
  const auto received = ReadTable(receiver);
  // These guard the indexing below. A failed ASSERT leaves only this helper; the calling test
  // carries on.
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(received.size(), 3u);
  TModelConexao names(sender);
  IModelQuery& shape = names.Query(0).OpenSQL("SELECT * FROM TIPOS");
  for (size_t r = 0; r < sent.size(); ++r) {
    ASSERT_EQ(sent[r].size(), received[r].size());
    for (size_t c = 0; c < sent[r].size(); ++c)
      EXPECT_TRUE(sent[r][c] == received[r][c])
          << "row " << r + 1 << " column " << shape.FieldName(static_cast<int>(c)) << ": '"
          << sent[r][c].AsString() << "' became '" << received[r][c].AsString() << "'";
    // Two nulls in the same place could pass as a match, so a value lost while writing to the
    // sender would go unseen without this. It also keeps the empty strings of row 2 apart from
    // null.
    if (r < 2) {
      for (size_t c = 1; c < sent[r].size(); ++c) EXPECT_FALSE(sent[r][c].IsNull()) << c;
    }
  }
}

TEST(ColumnTypes, EveryTypeArrivesValueByValueAndTheCheckerAgrees) {
  ReplicationFixture fx;
  fx.AddNode({"Origem", 1, 1, true, false});
  fx.AddNode({"Destino", 2, 2, false, true});
  // The domain has to exist before the table, whose C_DOMAIN column names it.
  for (size_t n = 0; n < fx.node_count(); ++n)
    test::RunSql(fx.node(n), "CREATE DOMAIN D_POSITIVO AS INTEGER CHECK (VALUE >= 0)");
  const std::vector<ArrayColumn> arrays = ArrayColumns();
  fx.CreateTable(CreateTable(arrays), "TIPOS", {"ID"});
  WriteRows(fx.node(0), arrays);

  const std::vector<std::string> lines = fx.RunCycle(50);
  for (const std::string& line : lines) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

  ExpectSameRows(fx.node(0), fx.node(1));
  // The elements as the receiving server itself reads them, not only as bytes we wrote back.
  for (const ArrayColumn& a : arrays) {
    EXPECT_EQ(test::QueryScalar(fx.node(1),
                                std::string("SELECT ") + a.probe + " FROM TIPOS WHERE ID = 1"),
              a.first_probe)
        << a.name;
    EXPECT_EQ(test::QueryScalar(fx.node(1),
                                std::string("SELECT ") + a.probe + " FROM TIPOS WHERE ID = 2"),
              a.second_probe)
        << a.name;
  }
  // 123456 * 2, worked out by the receiver from the C_INTEGER that arrived.
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT C_COMPUTED FROM TIPOS WHERE ID = 1"), "246912");

  TConvergenceReport report = TConvergenceChecker(fx.replicator()).Check();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(report.TablesCompared, 1);

  // An array that differs in one element is a different row for the checker.
  TTipsConexao own = fx.node(1);
  own.ProcessName = "replicador-test-client";
  TModelConexao receiver(own);
  IModelQuery& update = receiver.Query(0).SQL("UPDATE TIPOS SET C_ARR_INT = :A WHERE ID = 1");
  // Only the last element differs from row 1 as first written: 0 becomes 1.
  update.Params().ParamByName("A").SetValue(
      Value::Array(Int32s({1, -2, 2147483647, 1}), arrays[0].shape.Encode()));
  update.ExecSQL();
  report = TConvergenceChecker(fx.replicator()).Check();
  // Points into report.Entries, so report must not be assigned again while pair is in use.
  const TConvergenceEntry* pair = nullptr;
  for (const TConvergenceEntry& e : report.Entries)
    if (e.SenderId == 1) pair = &e;
  ASSERT_TRUE(pair) << test::Describe(report);
  EXPECT_EQ(pair->Different, 1);
  EXPECT_EQ(pair->DifferentKeys, std::vector<std::string>{"ID = '1'"});

  // The table backup's block copy carries the same rows into an emptied receiver.
  receiver.Query(0).ExecuteSQL("DELETE FROM TIPOS");
  std::vector<std::string> backup;
  // The controller lives and dies on this one thread, and join() comes before backup is read.
  std::thread([&] {
    IControllerReplicatorPtr controller = fx.NewController();
    controller->Log([&](const std::string& line) { backup.push_back(line); });
    controller->BackupTable("x", "TIPOS", 1);
  }).join();
  for (const std::string& line : backup) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  ExpectSameRows(fx.node(0), fx.node(1));
}

}  // namespace
}  // namespace replicador
