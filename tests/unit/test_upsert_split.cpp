/*
 * Checks the splitting of an UPDATE OR INSERT that carries array columns into an upsert without
 * them and an UPDATE that sets them on the MATCHING key. Marker lists tie each new statement's
 * parameters to the original ones by zero-based position. Statements that do not fit the pattern
 * must give no split.
 */
#include <gtest/gtest.h>

#include "model/firebird/fb_upsert.h"

namespace replicador {
namespace {

TEST(UpsertSplit, ArrayColumnsMoveToAnUpdateOnTheMatchingKey) {
  struct Case {
    const char* sql;
    std::vector<std::string> arrays;
    const char* upsert;
    // Entry n is the original position of the value for the new statement's n-th "?". In the
    // second case a, K2 and K1 are 0, 1 and 2, and the WHERE follows the MATCHING order K1, K2, so
    // the update takes {0, 2, 1}.
    std::vector<size_t> upsert_markers;
    const char* update;
    std::vector<size_t> update_markers;
  };
  const Case cases[] = {
      // As row transfer writes it, then with the branch id as a literal.
      {"UPDATE OR INSERT INTO TIPOS(ID,NOME,A) VALUES (?,?,?) matching (ID)",
       {"A"},
       "UPDATE OR INSERT INTO TIPOS (ID, NOME) VALUES (?, ?) MATCHING (ID)",
       {0, 1},
       "UPDATE TIPOS SET A = ? WHERE ID = ?",
       {2, 0}},
      {"UPDATE OR INSERT INTO T(a,K2,K1, RPL_IDFILIAL) VALUES (?,?,?, 3) matching (K1,K2)",
       {"A"},
       "UPDATE OR INSERT INTO T (K2, K1, RPL_IDFILIAL) VALUES (?, ?, 3) MATCHING (K1, K2)",
       {1, 2},
       "UPDATE T SET a = ? WHERE K1 = ? AND K2 = ?",
       {0, 2, 1}},
      // Quoted names, and a literal holding a comma, parentheses and a question mark.
      {"update or insert into \"Tab\" (\"Id\", \"a b\", X) values (?, ?, 'x,(?)') "
       "matching (\"Id\");",
       {"a b"},
       "UPDATE OR INSERT INTO \"Tab\" (\"Id\", X) VALUES (?, 'x,(?)') MATCHING (\"Id\")",
       {0},
       "UPDATE \"Tab\" SET \"a b\" = ? WHERE \"Id\" = ?",
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto split = SplitArrayUpsert(c.sql, c.arrays);
    // ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(split);
    EXPECT_EQ(split->upsert, c.upsert);
    EXPECT_EQ(split->upsert_markers, c.upsert_markers);
    EXPECT_EQ(split->update, c.update);
    EXPECT_EQ(split->update_markers, c.update_markers);
  }
  // The table name comes back without its quotes.
  EXPECT_EQ(UpsertTable(cases[2].sql), "Tab");
  EXPECT_EQ(UpsertTable(cases[0].sql), "TIPOS");
}

TEST(UpsertSplit, OtherStatementsAreLeftAlone) {
  const std::vector<std::string> arrays = {"A"};
  for (const char* sql : {
           "UPDATE OR INSERT INTO T (ID, NOME) VALUES (?, ?) MATCHING (ID)",  // no array
           "INSERT INTO T (ID, A) VALUES (?, ?)",
           "UPDATE OR INSERT INTO T (ID, A) VALUES (?, ?) MATCHING (OUTRA)",  // key not given
           "UPDATE OR INSERT INTO T (ID, A) VALUES (?, ?) MATCHING (ID) RETURNING ID",
           "UPDATE OR INSERT INTO T (ID, A) VALUES (?) MATCHING (ID)",
       }) {
    EXPECT_FALSE(SplitArrayUpsert(sql, arrays)) << sql;
  }
  EXPECT_FALSE(UpsertTable("UPDATE T SET A = ?"));
  // Markers are numbered from zero, and the "?" inside a literal is neither renamed nor counted.
  EXPECT_EQ(NameMarkers("X = ? AND Y = '?' AND Z = ?"), "X = :P0 AND Y = '?' AND Z = :P1");
}

}  // namespace
}  // namespace replicador
