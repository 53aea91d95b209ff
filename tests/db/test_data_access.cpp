/*
 * Exercises the data access layer against a running Firebird server: connections and their
 * register, numbered queries, parameters, array execution, keyed reads, errors, kept attachments
 * and transactions. The fixture gives a test its own new database and the settings to attach to
 * it; tests that cut the link or count round trips attach through a proxy instead. Several tests
 * do the same work twice, packed into few requests and one row or key group at a time, and compare
 * the results. Written rows are mostly read back over another attachment, which sees only what was
 * committed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include "common/program_folder.h"
#include "controller/controller_conexao.h"
#include "model/firebird/fb_attachment_pool.h"
#include "model/key_text.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "model/scoped_transaction.h"
#include "tcp_proxy.h"
#include "test_server.h"

namespace replicador {
namespace {

using test::TempFolder;

class DataAccessTest : public ::testing::Test {
 protected:
  // The program folder is set before anything else because the log and TABLE_DELETE_ORDER.ini are
  // looked up there; a temporary folder keeps one test's files from reaching another.
  void SetUp() override {
    SetProgramFolder(folder_.path());
    tips_ = test::ServerTips(folder_.File("node.fdb"), 7, "NODE");
    test::CreateDatabase(tips_);
  }
  // Runs before folder_ is destroyed, so log lines still pending are written while their folder
  // exists.
  void TearDown() override { FlushLog(); }

  // Flushes first, since lines logged a moment ago may not be in the file yet.
  std::string LogText() {
    FlushLog();
    return test::ReadFile(DailyLogPath());
  }

  // The digest query (with %s for the table) gives the same text for both tables.
  void ExpectSameDigest(const std::string& digest, const std::string& block_table,
                        const std::string& row_table) {
    // Works on a copy of the digest, so that both calls find the %s. The digest must contain it:
    // otherwise find gives npos and replace throws std::out_of_range.
    const auto of = [&](const std::string& table) {
      return test::QueryScalar(tips_, std::string(digest).replace(digest.find("%s"), 2, table));
    };
    EXPECT_EQ(of(block_table), of(row_table));
  }

  static const test::TestServer& Server() { return test::TestServer::Get(); }
  // The node's settings with the attachment routed through the proxy.
  TTipsConexao Through(const test::TcpProxy& proxy) const {
    // Only the port changes, on a copy; tips_ itself still leads straight to the server, so a test
    // can look at the database past a link it has cut.
    TTipsConexao tips = tips_;
    tips.Port = std::to_string(proxy.port());
    return tips;
  }

  TempFolder folder_;
  TTipsConexao tips_;
};

TEST_F(DataAccessTest, UnreachableServerGivesAnUnconnectedEntryQuickly) {
  TTipsConexao tips = tips_;
  tips.Port = "1";  // nothing listens there
  // Both directions are asked for, so finding them off below shows that the failed attach cleared
  // them.
  tips.Send = tips.Receive = true;
  const auto start = std::chrono::steady_clock::now();
  TModelConexao connection(tips);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(connection.ConnectionStatus());
  // The id outlives the failed attach, so the entry can still be told apart; the description comes
  // back empty.
  EXPECT_EQ(connection.ID(), 7);
  EXPECT_EQ(connection.Descrition(), "");
  EXPECT_FALSE(connection.Send());
  EXPECT_FALSE(connection.Receive());
  // A statement on it raises the client's error instead of hanging or crashing.
  EXPECT_THROW(connection.Query(0).OpenSQL("select 1 from rdb$database"), Error);
}

TEST_F(DataAccessTest, RegisterKeepsEntriesInOrderAndClosesThem) {
  auto reg = TControllerConexao::New();
  reg->AdicionaConexao(tips_.Database, "FB", "", tips_.UserName, tips_.Password, "", tips_.Server,
                       tips_.Port, "", 0, "Local", "", "", "", false, false);
  // Port 1 makes this attach fail, yet the entry is appended all the same and keeps its place and
  // its id 4.
  reg->AdicionaConexao(tips_.Database, "FB", "", tips_.UserName, tips_.Password, "", tips_.Server,
                       "1", "", 4, "OFF", "", "", "", true, true);
  ASSERT_EQ(reg->ListaConexoes().size(), 2u);
  EXPECT_EQ(reg->ListaConexoes()[0]->Descrition(), "Local");
  EXPECT_TRUE(reg->ListaConexoes()[0]->ConnectionStatus());
  EXPECT_FALSE(reg->ListaConexoes()[1]->ConnectionStatus());
  EXPECT_EQ(reg->ListaConexoes()[1]->ID(), 4);
  // Many at once, more than attach side by side: appended in their order, the unreachable ones
  // as unconnected entries.
  std::vector<TTipsConexao> batch;
  // Ids 10 to 21 make twelve entries; those divisible by 3 (12, 15, 18 and 21) get port 1 and
  // cannot attach.
  for (int id = 10; id < 22; ++id) {
    TTipsConexao tips = TipsDoBanco(tips_.Database, "FB", "", tips_.UserName, tips_.Password, "",
                                    tips_.Server, id % 3 ? tips_.Port : "1", "", id,
                                    "N" + std::to_string(id), "", "", "", true, true);
    batch.push_back(tips);
  }
  // The result is true for the unreachable ones too: it tells that the entry was added, not that
  // it is connected.
  EXPECT_EQ(reg->AdicionaConexoes(batch), std::vector<bool>(batch.size(), true));
  ASSERT_EQ(reg->ListaConexoes().size(), 2 + batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    const IModelConexaoPtr& entry = reg->ListaConexoes()[2 + i];
    EXPECT_EQ(entry->ID(), batch[i].ID);
    EXPECT_EQ(entry->ConnectionStatus(), batch[i].ID % 3 != 0) << batch[i].ID;
  }
  // This copy keeps the connection object alive past the register, so the check can tell that the
  // register closed the connection and did not merely drop its own reference.
  IModelConexaoPtr first = reg->ListaConexoes()[0];
  reg.reset();
  EXPECT_FALSE(first->ConnectionStatus());
}

TEST_F(DataAccessTest, QueryObjectsAreNumberedAndReused) {
  TModelConexao connection(tips_);
  // Asking for number 3 on a new connection brings 0 to 3 into being, hence the count of 4. The
  // reference must stay good while other numbers are asked for, because callers hold on to it.
  IModelQuery& third = connection.Query(3);
  EXPECT_EQ(connection.QueryCount(), 4);
  EXPECT_EQ(&connection.Query(1), &connection.Query(1));
  EXPECT_EQ(&connection.Query(3), &third);
  EXPECT_EQ(connection.QueryCount(), 4);
  // Walking one query while another runs statements on the same connection.
  connection.Query(0).ExecuteSQL("create table T (ID integer not null primary key)");
  connection.Query(0).ExecuteSQL("insert into T values (1)");
  connection.Query(0).ExecuteSQL("insert into T values (2)");
  IModelQuery& walk = connection.Query(1).OpenSQL("select ID from T order by ID");
  int seen = 0;
  for (; !walk.Eof(); walk.Next()) {
    // The delete runs with no transaction started by the caller and is committed on its own, as
    // the count read from outside shows. The walk must survive that, or the loop would end before
    // its second row.
    connection.Query(2).ExecuteSQL("delete from T where ID = " + walk.FieldByName("ID").AsString());
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from T"), "0");
}

TEST_F(DataAccessTest, EveryTypeRoundTripsThroughParameters) {
  TModelConexao connection(tips_);
  connection.Query(0).ExecuteSQL(
      "create table ALLTYPES (ID integer not null primary key, S smallint, B bigint, "
      "N numeric(15,2), D decimal(18,4), F float, DP double precision, C char(5), "
      "V varchar(60), DT date, TM time, TS timestamp, BO boolean, TX blob sub_type text, "
      "BI blob sub_type binary, NL varchar(10))");
  // Longer than the 65,535 bytes one blob segment can hold, so the text has to be written and read
  // back in several pieces.
  const std::string big(100000, 'x');
  // In the order of the table's columns: one index picks the value, its parameter and its field.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show. 123456789012345 at scale -2 is 1234567890123.45. The time counts ten-thousandths
  // of a second: 47109 seconds and 1234 parts are 13:05:09.1234.
  const std::vector<Value> values = {Value::Integer(1),
                                     Value::Integer(-32768),
                                     Value::Integer(9007199254740993LL),
                                     Value::Integer(123456789012345LL, -2),
                                     Value::Integer(-99999999999999LL, -4),
                                     Value::Float(1.5),
                                     Value::Float(0.1),
                                     Value::Text("ação "),
                                     Value::Text("Olá, 'mundo' \"x\" ç€"),
                                     Value::FromDate(2024, 3, 7),
                                     Value::Time((13 * 3600 + 5 * 60 + 9) * 10000 + 1234),
                                     Value::FromTimestamp(1999, 12, 31, 23, 59, 58, 10),
                                     Value::Boolean(true),
                                     Value::TextBlob("texto longo " + big),
                                     Value::Blob(std::string("\0\1\2\xff", 4)),
                                     Value::Null()};
  IModelQuery& insert = connection.Query(1);
  insert.SQL(
      "insert into ALLTYPES values (:ID, :S, :B, :N, :D, :F, :DP, :C, :V, :DT, :TM, :TS, :BO, "
      ":TX, :BI, :NL)");
  // Asserted because the loop below indexes the parameters by the position of the values.
  ASSERT_EQ(insert.Params().Count(), values.size());
  for (size_t i = 0; i < values.size(); ++i) insert.Params()[i].SetValue(values[i]);
  insert.ExecSQL();

  IModelQuery& read = connection.Query(2).OpenSQL("select * from ALLTYPES");
  ASSERT_FALSE(read.Eof());
  ASSERT_EQ(read.FieldCount(), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(read.FieldName(static_cast<int>(i)));
    const Value& got = read.Field(static_cast<int>(i));
    // For integers only the text has to agree, not the kind, so a column may hand its number back
    // in another representation as long as digits and scale survive.
    if (values[i].kind() == Value::Kind::Integer) {
      EXPECT_EQ(got.AsString(), values[i].AsString());
    } else {
      EXPECT_EQ(got.kind(), values[i].kind());
      EXPECT_EQ(got.AsString(), values[i].AsString());
    }
  }
  EXPECT_EQ(read.FieldByName("N").AsString(), "1234567890123.45");
  EXPECT_EQ(read.FieldByName("C").AsString(), "ação ");
  // 1.5 is exact in binary, so even a single-precision column gives it back unchanged and plain
  // equality will do.
  EXPECT_EQ(read.FieldByName("F").AsFloat(), 1.5);
  // The column was created as NL: the lookup by name ignores case. A name that does not exist
  // raises an error, as the next check shows, rather than passing for a null.
  EXPECT_TRUE(read.FieldByName("nl").IsNull());
  EXPECT_THROW(read.FieldByName("NOPE"), Error);
  read.Next();
  EXPECT_TRUE(read.Eof());
}

TEST_F(DataAccessTest, ArrayExecutionIsOneTransactionAndRollsBackOnAFailingRow) {
  TModelConexao connection(tips_);
  connection.Query(0).ExecuteSQL(
      "create table T (ID integer not null primary key, NOME varchar(20))");
  // The array size is set before the values, which are then stored by row number. Rows at odd
  // positions get a null name: of five rows those are 1 and 3, hence the 2 counted below.
  auto fill = [&](IModelQuery& q, std::vector<int> ids) {
    q.SQL("insert into T (ID, NOME) values (:ID, :NOME)");
    q.Params().SetArraySize(ids.size());
    for (size_t r = 0; r < ids.size(); ++r) {
      q.Params()[0].SetValue(r, Value::Integer(ids[r]));
      q.Params()[1].SetValue(r, r % 2 ? Value::Null() : Value::Text("n" + std::to_string(ids[r])));
    }
  };
  connection.StartTransaction();
  fill(connection.Query(1), {1, 2, 3, 4, 5});
  connection.Query(1).Execute(5, 0);
  connection.Commit();
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from T"), "5");
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from T where NOME is null"), "2");

  connection.StartTransaction();
  // Rows 10 and 11 come before the one that fails. The count must still be 5 after the rollback,
  // so rows that went in ahead of the error have to go as well.
  fill(connection.Query(1), {10, 11, 3, 12});  // 3 breaks the primary key
  EXPECT_THROW(connection.Query(1).Execute(4, 0), Error);
  connection.Rollback();
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from T"), "5");
}

TEST_F(DataAccessTest, ManyRowsPerRequestWriteTheSameRowsAsOneRequestPerRow) {
  TModelConexao connection(tips_);
  const char* ddl =
      "create table %s (A integer not null, B varchar(30) not null, N numeric(15,2), "
      "T blob sub_type text, X blob sub_type binary, D timestamp, primary key (A, B))";
  char statement[512];
  for (const char* table : {"BYBLOCK", "BYROW"}) {
    std::snprintf(statement, sizeof statement, ddl, table);
    connection.Query(0).ExecuteSQL(statement);
  }
  // With 150 keys, 1203 rows write each key at least eight times, and only the last write may
  // remain. Rows packed in one request must therefore be applied in their order.
  constexpr size_t kRows = 1203;  // crosses several blocks and ends on a short one
  for (const char* table : {"BYBLOCK", "BYROW"}) {
    auto& q = dynamic_cast<TModelQuery&>(connection.Query(1));
    q.SQL(std::string("update or insert into ") + table +
          " (A, B, N, T, X, D) values (:A, :B, :N, :T, :X, :D) matching (A, B)");
    // The only difference between the two runs: BYBLOCK packs many rows into a request, while
    // BYROW sends them singly and serves as the reference.
    q.SetBlockExecution(std::string(table) == "BYBLOCK");
    q.Params().SetArraySize(kRows);
    for (size_t r = 0; r < kRows; ++r) {
      const size_t key = r % 150;  // later rows update earlier ones
      q.Params()[0].SetValue(r, Value::Integer(static_cast<int64_t>(key)));
      // B depends on the key alone, so a later row with the same A also matches on B and updates
      // instead of inserting.
      q.Params()[1].SetValue(r, Value::Text(key % 3 ? "b,'\"" + std::to_string(key) : "é"));
      // The number is r * 101 in hundredths, so row 2 holds 2.02; rows divisible by 7 hold a null.
      q.Params()[2].SetValue(
          r, r % 7 ? Value::Integer(static_cast<int64_t>(r) * 101, -2) : Value::Null());
      // The text grows with the row, from 1 character to 3607 at row 1202, so requests have to
      // carry rows of very different size.
      q.Params()[3].SetValue(r, Value::TextBlob(std::string(r * 3, 'x') + "ç"));
      q.Params()[4].SetValue(r, r % 2 ? Value::Blob(std::string("\0\1", 2)) : Value::Null());
      q.Params()[5].SetValue(r,
                             Value::FromTimestamp(2024, 1, 1 + static_cast<int>(r % 28), 10, 0, 0));
    }
    connection.StartTransaction();
    q.Execute(kRows, 0);
    connection.Commit();
  }
  // One null makes a whole concatenation null, and LIST leaves nulls out, so N and X, which can be
  // null here, get a substitute. Without it such a row would vanish from both digests unnoticed.
  // The two blobs are compared by length.
  const std::string digest =
      "select count(*), sum(A), list(B || '/' || coalesce(N, -1) || '/' || char_length(T) || '/' "
      "|| "
      "coalesce(octet_length(X), -1) || '/' || D, '|') from (select * from %s order by A, B)";
  std::snprintf(statement, sizeof statement, digest.c_str(), "BYBLOCK");
  const std::string by_block = test::QueryScalar(tips_, statement);
  std::snprintf(statement, sizeof statement, digest.c_str(), "BYROW");
  EXPECT_EQ(by_block, test::QueryScalar(tips_, statement));
  // Two empty tables would give equal digests too; the count shows that the 150 keys were really
  // written.
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from BYBLOCK"), "150");
}

// Rows whose inputs are all text travel packed in one string per request: values that look like
// the packing's own byte counts, empty and null values, multi-byte characters and fixed-length
// text must arrive as they do one request per row, across several requests.
TEST_F(DataAccessTest, TextOnlyRowsPerRequestWriteAndDeleteTheSameRowsAsOneRequestPerRow) {
  TModelConexao connection(tips_);
  for (const char* table : {"TXTBLOCK", "TXTROW"})
    connection.Query(0).ExecuteSQL(std::string("create table ") + table +
                                   " (K varchar(40) not null primary key, V varchar(300), "
                                   "C char(3))");
  const std::vector<std::string> values = {"-0001", "00005abcde", "", "ção'\"", "x"};
  constexpr size_t kRows = 2500;  // more than one packed string holds
  // Runs one statement over an array of rows in one transaction, with the table's name put in for
  // %s. Only TXTBLOCK is packed. The fill function sees nothing but the parameters and the row
  // number, so both tables get the same input.
  auto run = [&](const char* table, const std::string& sql, size_t rows, auto fill) {
    auto& q = dynamic_cast<TModelQuery&>(connection.Query(1));
    q.SQL(std::string(sql).replace(sql.find("%s"), 2, table));
    q.SetBlockExecution(std::string(table) == "TXTBLOCK");
    q.Params().SetArraySize(rows);
    for (size_t r = 0; r < rows; ++r) fill(q.Params(), r);
    connection.StartTransaction();
    q.Execute(rows, 0);
    connection.Commit();
  };
  for (const char* table : {"TXTBLOCK", "TXTROW"}) {
    run(table, "update or insert into %s (K, V, C) values (:K, :V, :C) matching (K)", kRows,
        [&](TParams& p, size_t r) {
          // 2000 is a multiple of 5, so row 2003 builds the same key as row 3. The last 500 rows
          // thus update the first 500, and 2000 keys remain.
          p[0].SetValue(r, Value::Text("k" + std::to_string(r % 2000) + values[r % 5]));
          // At most 10 + 289 characters, which fits varchar(300). Rows divisible by 11 hold a
          // null.
          p[1].SetValue(
              r, r % 11 ? Value::Text(values[r % 5] + std::string(r % 290, 'v')) : Value::Null());
          // Both texts are shorter than char(3), one of them multi-byte, so padding to the
          // column's width must count characters and not bytes.
          p[2].SetValue(r, r % 13 ? Value::Text(r % 2 ? "é" : "ab") : Value::Null());
        });
    // Deletes every third key from 0 to 2097. The 667 below 2000 exist and the other 33 match
    // nothing, which must be no error; 2000 - 667 leaves the 1333 counted at the end.
    run(table, "delete from %s where K = :K", 700, [&](TParams& p, size_t r) {
      p[0].SetValue(r, Value::Text("k" + std::to_string(r * 3) + values[(r * 3) % 5]));
    });
  }
  const char* digest =
      "select count(*), list(K || '/' || coalesce(V, '<null>') || '/' || coalesce(C, '<null>') "
      "|| '|', '') from (select * from %s order by K)";
  ExpectSameDigest(digest, "TXTBLOCK", "TXTROW");
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from TXTBLOCK"), "1333");
}

// Integers, fixed-point numbers, dates, times and booleans travel packed as text as well:
// negative and scaled numbers, the ends of their ranges and nulls arrive as they do one request
// per row.
TEST_F(DataAccessTest, PackedNumbersDatesAndBooleansWriteTheSameRowsAsOneRequestPerRow) {
  TModelConexao connection(tips_);
  for (const char* table : {"MIXBLOCK", "MIXROW"})
    connection.Query(0).ExecuteSQL(
        std::string("create table ") + table +
        " (K integer not null primary key, S smallint, N numeric(12,2), B bigint, "
        "M numeric(4,3), D date, T time, TS timestamp, "
        "L boolean, V varchar(10))");
  constexpr size_t kRows = 1500;  // more than one packed string holds
  // The ends of the 64-bit range, where a conversion to text that first negates the number would
  // overflow on INT64_MIN.
  const int64_t bigs[] = {INT64_MIN, -1, 0, INT64_MAX};
  for (const char* table : {"MIXBLOCK", "MIXROW"}) {
    auto& q = dynamic_cast<TModelQuery&>(connection.Query(1));
    q.SQL(std::string("update or insert into ") + table +
          " (K, S, N, B, M, D, T, TS, L, V) values (:K, :S, :N, :B, :M, :D, :T, :TS, :L, "
          ":V) matching (K)");
    q.SetBlockExecution(std::string(table) == "MIXBLOCK");
    q.Params().SetArraySize(kRows);
    for (size_t r = 0; r < kRows; ++r) {
      const auto i = static_cast<int64_t>(r);
      TParams& p = q.Params();
      // Keys run from -600 to 599, and rows 1200 to 1499 come back to the first 300 of them.
      p[0].SetValue(r, Value::Integer(i % 1200 - 600));  // later rows update earlier ones
      // A null row clears all columns but the key. Row 1207 thus puts nulls over what row 7 wrote,
      // and row 1200 puts values over the nulls of row 0, so updates are tried both ways.
      const bool null = r % 17 == 0;
      p[1].SetValue(r, null ? Value::Null() : Value::Integer(r % 2 ? -32768 : 32767));
      // Crosses zero with two decimals: row 1 is -49.93 and row 1499 is 54.93.
      p[2].SetValue(r, null ? Value::Null() : Value::Integer(i * 7 - 5000, -2));
      p[3].SetValue(r, null ? Value::Null() : Value::Integer(bigs[r % 4]));
      // From -0.004 to 0.004: the whole part is zero, so the sign and the leading zeros of the
      // fraction must survive the conversion to text.
      p[4].SetValue(r, null ? Value::Null() : Value::Integer(i % 9 - 4, -3));
      // A timestamp at midnight goes into a DATE column, with years from 1899 to 2098.
      p[5].SetValue(r,
                    null ? Value::Null()
                         : Value::FromTimestamp(1899 + static_cast<int>(r % 200), 12, 31, 0, 0, 0));
      // In ten-thousandths of a second, so row 1 is 5.7601 s and all four decimals count. Row 1499
      // reaches 86,343,899, still well inside a day's 864,000,000.
      p[6].SetValue(r, null ? Value::Null() : Value::Time(static_cast<uint32_t>(i * 57601)));
      // The first number is the day and the second the time in ten-thousandths of a second, at
      // most 18,508,153 here, so the time does not run over into the next day.
      p[7].SetValue(r, null ? Value::Null()
                            : Value::Timestamp(static_cast<int32_t>(i * 13),
                                               static_cast<uint32_t>(i * 12347)));
      p[8].SetValue(r, null ? Value::Null() : Value::Boolean(r % 3 == 0));
      p[9].SetValue(r, null ? Value::Null() : Value::Text("v" + std::to_string(r)));
    }
    connection.StartTransaction();
    q.Execute(kRows, 0);
    connection.Commit();
  }
  const char* digest =
      "select count(*), list(K || '/' || coalesce(S, '-') || '/' || coalesce(N, '-') || '/' || "
      "coalesce(B, '-') || '/' || coalesce(M, '-') || '/' || coalesce(D, '-') || '/' || "
      "coalesce(T, '-') || '/' || coalesce(TS, '-') || '/' || coalesce(iif(L, 'T', 'F'), '-') || "
      "'/' || coalesce(V, '-'), '|') from (select * from %s order by K) t";
  ExpectSameDigest(digest, "MIXBLOCK", "MIXROW");
  // 1500 rows over 1200 distinct keys; the rest were updates.
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from MIXBLOCK"), "1200");
}

// A part's rows read in one request over its packed keys are the rows selects of bound keys
// find: a composite key of a number, fixed-length text and a date, mixed-case names, key
// values that look like the packing's own byte counts, keys without a row, and more keys than
// one packed input holds.
TEST_F(DataAccessTest, PackedKeyReadFindsWhatBoundKeysFind) {
  TModelConexao connection(tips_);
  connection.Query(0).ExecuteSQL(
      "create table \"Itens\" (\"Loja\" integer not null, COD char(8) not null, DIA date not "
      "null, \"Valor\" numeric(12,2), NOTA blob sub_type text, primary key (\"Loja\", COD, DIA))");
  // Each row's key follows from its number, so the loop below can build the same keys without
  // reading the table. Row 100 has code 00003 (100 modulo 97) and date 2020-04-10.
  connection.Query(0).ExecuteSQL(
      "execute block as declare i integer = 0; begin while (i < 3000) do begin "
      "insert into \"Itens\" values (:i, lpad(mod(:i, 97), 5, '0'), dateadd(:i day to "
      "date '2020-01-01'), :i / 100.0, 'nota ' || :i); i = i + 1; end end");
  const std::vector<std::string> key = {"Loja", "COD", "DIA"};
  const std::vector<std::string> columns = {"Loja", "COD", "DIA", "Valor", "NOTA"};
  std::vector<std::vector<std::string>> keys;
  for (int i = 0; i < 4000; ++i) {  // 1,000 keys past the last row find nothing
    char code[8], day[16];
    std::snprintf(code, sizeof code, "%05d", i % 97);
    std::tm tm{};  // dates as the capture triggers write them
    tm.tm_year = 120;
    // Day numbers past the end of January are meant: mktime turns them into a real date, so i =
    // 100 gives day 101, which becomes 10 April 2020.
    tm.tm_mday = 1 + i;
    std::mktime(&tm);
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    keys.push_back({std::to_string(i), code, day});
  }
  // Turns the rows into lines of text that can be sorted and compared. It closes the query at the
  // end so that the caller can set new inputs and open it again.
  const auto read = [&](IModelQuery& query, std::vector<std::string>& rows) {
    for (query.Open(); !query.Eof(); query.Next()) {
      std::string row;
      for (int c = 0; c < query.FieldCount(); ++c) row += query.Field(c).AsString() + "|";
      rows.push_back(row);
    }
    query.Close();
  };
  std::vector<std::string> packed_rows, bound_rows;
  // PackKeys may decline, so its result is checked before use. The 4000 keys must need more than
  // one input, or the split between inputs would not be tested.
  const auto inputs = PackKeys(keys, 0, keys.size());
  ASSERT_TRUE(inputs);
  EXPECT_GT(inputs->size(), 1u);
  // The statement is set once, with P as its only parameter; each packed input is then just a new
  // value for it.
  IModelQuery& packed = connection.Query(1).Block(PackedKeyRead("Itens", columns, key), {"P"});
  for (const std::string& input : *inputs) {
    packed.Params()[0].SetValue(Value::Text(input));
    read(packed, packed_rows);
  }
  IModelQuery& bound = connection.Query(2).SQL(
      "select \"Loja\", COD, DIA, \"Valor\", NOTA from "
      "\"Itens\"" +
      BoundKeySelection(key, 50));
  // The reference reads the same keys 50 at a time, the number its selection was built for, in 80
  // openings.
  for (size_t at = 0; at < keys.size(); at += 50) {
    BindKeys(bound.Params(), keys, at, std::min(keys.size(), at + 50), 50);
    read(bound, bound_rows);
  }
  std::sort(bound_rows.begin(), bound_rows.end());
  // Sorted in a copy, because packed_rows must keep the order of arrival for the check of the
  // first row below.
  std::vector<std::string> sorted = packed_rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(packed_rows.size(), 3000u);
  EXPECT_EQ(sorted, bound_rows);
  EXPECT_EQ(packed_rows.front().rfind("0|00000", 0), 0u) << "rows come in key order";

  // Keys that are not plain ASCII are left to bound parameters; a table with an ARRAY column
  // cannot be described by the block, which the server says without losing the connection.
  EXPECT_FALSE(PackKeys({{"1", "S\xc3\xa3o", "2020-01-01"}}, 0, 1));
  connection.Query(0).ExecuteSQL(
      "create table COMARRAY (K integer not null primary key, "
      "A integer[1:3])");
  // The refusal may come on setting the parameter or on opening, so both stand inside the try. An
  // error of another type is not caught and fails the test.
  try {
    IModelQuery& q = connection.Query(3).Block(PackedKeyRead("COMARRAY", {"K", "A"}, {"K"}), {"P"});
    q.Params()[0].SetValue(Value::Text((*PackKeys({{"1"}}, 0, 1))[0]));
    q.Open();
    ADD_FAILURE() << "an ARRAY column in a block's outputs was accepted";
  } catch (const DbError& e) {
    EXPECT_FALSE(e.connection_lost()) << e.what();
  }
  EXPECT_EQ(test::QueryScalar(tips_, "select count(*) from COMARRAY"), "0");
}

// WIRECOMPRESSION reaches the server with every remote attach whose record asks for it.
TEST_F(DataAccessTest, WireCompressionIsAskedOfTheServerWhenTheRecordSaysSo) {
  // Both settings are tried, so a server that compressed every link, or none, would fail one of
  // the two rounds.
  for (const bool on : {true, false}) {
    TTipsConexao tips = tips_;
    tips.WireCompression = on;
    TModelConexao connection(tips);
    EXPECT_EQ(connection.Query(0)
                  .OpenSQL("select rdb$get_context('SYSTEM', 'WIRE_COMPRESSED') as C from "
                           "rdb$database")
                  .FieldByName("C")
                  .AsString(),
              on ? "TRUE" : "FALSE");
  }
}

TEST_F(DataAccessTest, OpenSQLLogsBeforeRunningAndExecuteSQLSendsTextUntouched) {
  TModelConexao connection(tips_);
  EXPECT_THROW(connection.Query(0).OpenSQL("select * from NO_SUCH_TABLE"), Error);
  // The statement failed and is in the log all the same, so whoever reads the log can see what was
  // being run when the error came.
  EXPECT_NE(LogText().find(" - select * from NO_SUCH_TABLE\r\n"), std::string::npos);

  // A procedure body with local variables written with a colon reaches the server as is.
  connection.Query(0).ExecuteSQL(
      "CREATE OR ALTER PROCEDURE P_UUID RETURNS (UUID CHAR(32)) AS\r\n"
      "declare variable xID Integer;\r\n"
      "BEGIN\r\n  xID = 1;\r\n  UUID = ':x' || :xID;\r\n  SUSPEND;\r\nEND");
  IModelQuery& q = connection.Query(1).OpenSQL("select UUID from P_UUID");
  // The literal ':x' followed by the variable's value 1. Had the colons been taken for parameters,
  // the body would not have arrived intact. The column is char(32), so only the first three
  // characters are compared.
  EXPECT_EQ(q.FieldByName("UUID").AsString().substr(0, 3), ":x1");
  // The executing layer accepts a trailing "; ".
  connection.Query(0).ExecuteSQL("create table Z (A integer); ");
}

TEST_F(DataAccessTest, PrimaryKeysAndTableOrder) {
  TModelConexao connection(tips_);
  connection.Query(0).ExecuteSQL(
      "create table ITENS (PEDIDO integer not null, ITEM integer not null, "
      "constraint PK_ITENS primary key (PEDIDO, ITEM))");
  connection.Query(0).ExecuteSQL("create table SEMCHAVE (A integer)");
  const int before = connection.QueryCount();
  // The names must come in the order of the key, not of the alphabet: ITEM would otherwise be
  // first.
  EXPECT_EQ(connection.GetPrimaryKeys("ITENS"), (std::vector<std::string>{"PEDIDO", "ITEM"}));
  EXPECT_TRUE(connection.GetPrimaryKeys("SEMCHAVE").empty());
  // Each of the two calls took a query object of its own, so a query the caller is still using is
  // not disturbed.
  EXPECT_EQ(connection.QueryCount(), before + 2);

  connection.Descrition("NODE");
  EXPECT_TRUE(connection.TableOrder("i").empty());
  EXPECT_TRUE(connection.TableOrder("X").empty());
  // While there is no order file, D falls back on the database's own tables. Their order is not
  // fixed, hence the sort; the other letters give nothing.
  auto catalogue = connection.TableOrder("D");
  std::sort(catalogue.begin(), catalogue.end());
  EXPECT_EQ(catalogue, (std::vector<std::string>{"ITENS", "SEMCHAVE"}));

  // The temporary stream closes at the end of this statement, so the file is complete before
  // TableOrder reads it. Its section is picked by the connection's description, and the names are
  // taken as written: PEDIDOS is returned although the database has no such table.
  std::ofstream(folder_.File("TABLE_DELETE_ORDER.ini"))
      << "[OTHER]\n1=X\n[NODE]\n1=ITENS\n2=PEDIDOS\n";
  EXPECT_EQ(connection.TableOrder("D"), (std::vector<std::string>{"ITENS", "PEDIDOS"}));
  connection.Descrition("ABSENT");
  // Once the file exists, a description without a section gives an empty order and no longer the
  // database's tables.
  EXPECT_TRUE(connection.TableOrder("D").empty());
}

TEST_F(DataAccessTest, FetchBlockBoundsTheRowCountRightAfterOpening) {
  TModelConexao connection(tips_);
  auto& query = dynamic_cast<TModelQuery&>(connection.Query(0));
  query.SetFetchBlock(3);
  query.OpenSQL(
      "select r from (select 1 as r from rdb$database union all select 2 from rdb$database "
      "union all select 3 from rdb$database union all select 4 from rdb$database) order by 1");
  // RecordCount tells how many rows have been fetched so far, not how many the query will give: 3
  // of 4 right after opening, and 4 once the walk has reached the end. Code that needs a total
  // must not take it from here.
  EXPECT_EQ(query.RecordCount(), 3);
  std::vector<std::string> seen;
  for (; !query.Eof(); query.Next()) seen.push_back(query.Field(0).AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(query.RecordCount(), 4);
}

TEST_F(DataAccessTest, ProcessNameIsReportedOverTcpAndEmbedded) {
  TTipsConexao tips = tips_;
  tips.ProcessName = "/opt/replicador/Replicador";
  TModelConexao remote(tips);
  IModelQuery& q = remote.Query(0).OpenSQL(
      "select mon$remote_process from mon$attachments where mon$attachment_id = "
      "current_connection");
  EXPECT_EQ(q.Field(0).AsString(), "/opt/replicador/Replicador");

  // A file of its own, opened by the engine inside this process with no server in between, so the
  // name has to reach the engine by both ways of attaching.
  const std::string file = folder_.File("embedded.fdb");
  TTipsConexao embedded = test::EmbeddedTips(file);
  embedded.ProcessName = "/opt/replicador/Replicador";
  test::CreateDatabase(embedded);
  TModelConexao local(embedded);
  ASSERT_TRUE(local.ConnectionStatus());
  IModelQuery& e = local.Query(0).OpenSQL(
      "select mon$remote_process from mon$attachments where mon$attachment_id = "
      "current_connection");
  EXPECT_EQ(e.Field(0).AsString(), "/opt/replicador/Replicador");
}

// The error a statement raises, as the caller sees it.
DbError ErrorOf(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const DbError& e) {
    return e;
  }
  // Reached only if nothing was thrown. The failure is recorded and a blank error returned, so the
  // caller's own checks still run.
  ADD_FAILURE() << "no database error";
  return DbError("", 0, DbErrorKind::Other);
}

TEST_F(DataAccessTest, ErrorsCarryTheirKindAndTheStatementWithoutItsValues) {
  TModelConexao connection(tips_);
  IModelQuery& q = connection.Query(0);
  q.ExecuteSQL("create table PAI (ID integer not null primary key)");
  q.ExecuteSQL(
      "create table FILHO (ID integer not null primary key, PAI integer references PAI, "
      "QTD integer check (QTD > 0), NOME varchar(10) not null)");
  q.ExecuteSQL("insert into PAI values (1)");
  q.ExecuteSQL("insert into FILHO values (1, 1, 1, 'a')");
  // What the error must quote: the caller's statement with a question mark for each named
  // parameter, and none of the values, which could be a customer's data.
  const std::string insert = "insert into FILHO (ID, PAI, QTD, NOME) values (?, ?, ?, ?)";
  struct Case {
    const char* what;
    std::vector<Value> row;
    DbErrorKind kind;
  };
  // Each row breaks one rule and is sound otherwise, so the kind reported can only come from that
  // rule. The last one fails on converting text to a number, which is not a constraint.
  const Case cases[] = {
      {"duplicate key",
       {Value::Integer(1), Value::Integer(1), Value::Integer(1), Value::Text("x")},
       DbErrorKind::Constraint},
      {"missing parent",
       {Value::Integer(2), Value::Integer(9), Value::Integer(1), Value::Text("x")},
       DbErrorKind::Constraint},
      {"check",
       {Value::Integer(3), Value::Integer(1), Value::Integer(0), Value::Text("x")},
       DbErrorKind::Constraint},
      {"not null",
       {Value::Integer(4), Value::Integer(1), Value::Integer(1), Value::Null()},
       DbErrorKind::Constraint},
      {"conversion",
       {Value::Integer(5), Value::Integer(1), Value::Text("many"), Value::Text("x")},
       DbErrorKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q.SQL("insert into FILHO (ID, PAI, QTD, NOME) values (:ID, :PAI, :QTD, :NOME)");
    for (size_t i = 0; i < c.row.size(); ++i) q.Params()[i].SetValue(c.row[i]);
    const DbError e = ErrorOf([&] { q.ExecSQL(); });
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    EXPECT_EQ(e.statement(), insert);
  }
  // Many rows per request: the statement named is still the caller's, not the block's.
  q.SQL("insert into FILHO (ID, PAI, QTD, NOME) values (:ID, :PAI, :QTD, :NOME)");
  q.Params().SetArraySize(3);
  for (size_t r = 0; r < 3; ++r) {
    q.Params()[0].SetValue(r, Value::Integer(static_cast<int64_t>(r) + 10));
    // Rows 10 and 11 are good and the third names a parent that does not exist, so the error
    // arises in the middle of a packed request.
    q.Params()[1].SetValue(r, Value::Integer(r == 2 ? 9 : 1));
    q.Params()[2].SetValue(r, Value::Integer(1));
    q.Params()[3].SetValue(r, Value::Text("n"));
  }
  const DbError batch = ErrorOf([&] { q.Execute(3, 0); });
  EXPECT_EQ(batch.kind(), DbErrorKind::Constraint);
  EXPECT_EQ(batch.statement(), insert);

  const DbError syntax = ErrorOf([&] { q.OpenSQL("select nothing from nowhere"); });
  EXPECT_EQ(syntax.kind(), DbErrorKind::Other);
  EXPECT_EQ(syntax.statement(), "select nothing from nowhere");
  // Ordinary statement errors leave the connection up; only a lost link may change its status.
  EXPECT_TRUE(connection.ConnectionStatus());

  // A row held by another transaction: the writer that loses gets a lock conflict.
  TModelConexao other(tips_);
  other.StartTransaction();
  other.Query(0).ExecuteSQL("update PAI set ID = ID where ID = 1");
  // The holder commits after 300 ms, so a writer that waits for the row is let go and the test
  // cannot hang.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Commit();
  });
  const DbError conflict = ErrorOf([&] { q.ExecuteSQL("update PAI set ID = ID where ID = 1"); });
  // Must come before the end of the test: the thread uses the other connection by reference, and
  // destroying a std::thread that was not joined ends the program.
  release.join();
  EXPECT_EQ(conflict.kind(), DbErrorKind::LockConflict) << conflict.what();
}

TEST_F(DataAccessTest, LostConnectionIsItsOwnKindAndTheNextStatementReconnects) {
  test::TcpProxy proxy(Server().host, std::stoi(Server().port));
  const TTipsConexao tips = Through(proxy);
  TModelConexao connection(tips);
  IModelQuery& q = connection.Query(0);
  q.OpenSQL("select 1 from rdb$database");
  proxy.CutAll();
  // The first statement after the cut has to fail visibly. A silent retry would hide that work
  // left uncommitted on the old link is gone.
  const DbError e = ErrorOf([&] { q.OpenSQL("select 2 from rdb$database"); });
  EXPECT_EQ(e.kind(), DbErrorKind::ConnectionLost) << e.what();
  EXPECT_TRUE(e.connection_lost());
  EXPECT_FALSE(connection.ConnectionStatus());
  // Nobody reconnects by hand: the same query object on the same connection attaches again when
  // its next statement runs.
  EXPECT_EQ(q.OpenSQL("select 3 from rdb$database").Field(0).AsString(), "3");
}

// While attachments are kept, a connection closed and opened again to the same database gets
// its attachment back; one that the network lost meanwhile is replaced, not handed out; without
// a keeper every close detaches.
TEST_F(DataAccessTest, KeptAttachmentsAreReusedOnlyWhileAliveAndKept) {
  test::TcpProxy proxy(Server().host, std::stoi(Server().port));
  const TTipsConexao tips = Through(proxy);
  // Opens a connection, asks the server for the attachment's number and closes it on return, so
  // equal numbers from two calls mean that the attachment was reused.
  auto attachment_id = [&] {
    TModelConexao connection(tips);
    return connection.Query(0)
        .OpenSQL("select current_connection from rdb$database")
        .Field(0)
        .AsString();
  };
  {
    FbKeepAttachments keep;
    const std::string first = attachment_id();
    EXPECT_EQ(attachment_id(), first);
    proxy.CutAll();
    // The kept attachment is dead after the cut. Handing it out would make this read fail, so a
    // new number shows that it was checked and replaced.
    const std::string after_cut = attachment_id();
    EXPECT_NE(after_cut, first);
    // The replacement is kept in its turn.
    EXPECT_EQ(attachment_id(), after_cut);
  }
  const std::string unkept = attachment_id();
  EXPECT_NE(attachment_id(), unkept);
  // Leaves out the engine's own attachments and the one that asks, so 0 means that nothing stayed
  // open after the keeper's end.
  EXPECT_EQ(test::QueryScalar(tips_,
                              "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
            "0");
}

// A query that reads without a transaction of its own reads in the connection's reading
// transaction: it still sees what others commit after it started (read committed, no snapshot),
// it spares the round trips that start and end a transaction per read, and it holds back no
// garbage collection while the connection keeps it.
TEST_F(DataAccessTest, ReadsWithoutOwnTransactionSeeLaterCommitsAndSpareRoundTrips) {
  test::TcpProxy proxy(Server().host, std::stoi(Server().port));
  const TTipsConexao tips = Through(proxy);
  // Attached past the proxy, so that only the reader's traffic is counted.
  TModelConexao writer(tips_);
  writer.Query(0).ExecuteSQL("create table T (ID integer not null primary key)");
  TModelConexao reader(tips);
  IModelQuery& kept = reader.Query(1).ReadsWithoutOwnTransaction(true);
  IModelQuery& own = reader.Query(2);
  const std::string count = "select count(*) from T";
  // Closing is counted as well, because a query with its own transaction may have to pay for
  // ending it there.
  const auto read = [&](IModelQuery& query) {
    const long long before = proxy.round_trips();
    const std::string rows = query.OpenSQL(count).Field(0).AsString();
    query.Close();
    return std::make_pair(rows, proxy.round_trips() - before);
  };
  read(kept);  // both prepared, and the reading transaction started
  read(own);

  writer.Query(0).ExecuteSQL("insert into T values (1)");
  const auto [kept_rows, kept_trips] = read(kept);
  const auto [own_rows, own_trips] = read(own);
  EXPECT_EQ(kept_rows, "1");
  EXPECT_EQ(own_rows, "1");
  // At least two round trips fewer: one for starting a transaction and one for ending it.
  EXPECT_LE(kept_trips + 2, own_trips);

  // Transactions that others start and end meanwhile leave the reading one behind: it does not
  // count as the oldest active one.
  const std::string reading =
      kept.OpenSQL("select current_transaction from rdb$database").Field(0).AsString();
  kept.Close();
  // Each insert runs in its own transaction, which pushes the server's numbers past the reading
  // one; without them the comparison below would prove nothing.
  for (int i = 0; i < 3; ++i)
    writer.Query(0).ExecuteSQL("insert into T values (" + std::to_string(i + 2) + ")");
  EXPECT_GT(std::stoll(test::QueryScalar(tips_, "select mon$oldest_active from mon$database")),
            std::stoll(reading));
  EXPECT_EQ(read(kept).first, "4");
}

// A kept attachment comes back with its reading transaction: the next cycle's first read
// neither starts one nor paid to end one, and the keeper's end still detaches everything.
TEST_F(DataAccessTest, AKeptAttachmentKeepsItsReadingTransactionForTheNextCycle) {
  test::TcpProxy proxy(Server().host, std::stoi(Server().port));
  const TTipsConexao tips = Through(proxy);
  // Counting begins after the connection is built, so the cost of attaching, which only the first
  // cycle pays, does not distort the comparison.
  const auto cycle = [&] {
    TModelConexao connection(tips);
    IModelQuery& read = connection.Query(0).ReadsWithoutOwnTransaction(true);
    const long long before = proxy.round_trips();
    const std::string transaction =
        read.OpenSQL("select current_transaction from rdb$database").Field(0).AsString();
    read.Close();
    return std::make_pair(transaction, proxy.round_trips() - before);
  };
  {
    FbKeepAttachments keep;
    const auto [first, first_trips] = cycle();
    const auto [second, second_trips] = cycle();
    // The same transaction number means that the transaction itself was carried over, not merely
    // the attachment. The second read therefore saves at least the trip that starts one.
    EXPECT_EQ(second, first);
    EXPECT_LE(second_trips + 1, first_trips);
  }
  EXPECT_EQ(test::QueryScalar(tips_,
                              "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
            "0");
}

TEST_F(DataAccessTest, ScopedTransactionCommitsOnlyWhenToldAndKeepsTheFirstError) {
  TModelConexao connection(tips_);
  connection.Query(0).ExecuteSQL("create table T (ID integer not null primary key)");
  {
    TScopedTransaction transaction(connection);
    connection.Query(0).ExecuteSQL("insert into T values (1)");
    transaction.Commit();
    // The commit ends the scope's work, so leaving the block has nothing left to roll back.
    EXPECT_FALSE(transaction.Active());
  }
  {
    TScopedTransaction transaction(connection);
    connection.Query(0).ExecuteSQL("insert into T values (2)");
  }  // left without a commit
  // Row 1 was committed and row 2 undone by leaving its scope; the check after this one shows that
  // no transaction stayed open behind either.
  EXPECT_EQ(test::QueryScalar(tips_, "select list(ID) from T"), "1");
  EXPECT_FALSE(connection.Conexao().InTransaction());

  // A rollback that fails in turn (the client itself ignores a broken link on rollback, so
  // the failure is staged): the caller still sees the first error, the log the second.
  struct FailingRollback : TModelConexao {
    using TModelConexao::TModelConexao;
    // Stands in for a rollback that fails, which the scope meets while it is left because of
    // another error.
    IModelConexao& Rollback() override { throw Error("rollback failed"); }
  } failing(tips_);
  try {
    // The scope's end runs while the first error is on its way out. An exception leaving a
    // destructor at that moment would end the program, so the rollback's failure has to be caught
    // and logged there.
    TScopedTransaction transaction(failing);
    failing.Query(0).ExecuteSQL("insert into T values (3)");
    throw Error("primeiro erro");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "primeiro erro");
  }
  EXPECT_NE(LogText().find(": rollback failed"), std::string::npos);  // the log is Windows-1252
}

}  // namespace
}  // namespace replicador
