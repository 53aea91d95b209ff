/*
 * Pins down the text rules that lists and SQL fragments depend on: how a comma list is split and
 * joined, and how literals and identifiers are quoted. The tables pair an input with its exact
 * result, and the round-trip test ties splitting and joining together, so a change to one must be
 * matched in the other.
 */
#include <gtest/gtest.h>

#include "common/comma_list.h"
#include "common/sql_text.h"

namespace replicador {
namespace {

using List = std::vector<std::string>;

// Blank text holds no items, yet every comma separates two, so "A," gives "A" and an empty item.
// Inside quotes, commas and blanks are plain text and a doubled quote stands for one.
TEST(CommaList, SplitsAsTheRegisterWritesLists) {
  const std::vector<std::pair<std::string, List>> cases = {
      {"", {}},
      {"   ", {}},
      {"CLIENTES", {"CLIENTES"}},
      {"ID,NOME", {"ID", "NOME"}},
      {" ID , NOME ", {"ID", "NOME"}},
      {"A B", {"A", "B"}},  // a blank ends an unquoted item
      {"A,,B", {"A", "", "B"}},
      {"A,", {"A", ""}},
      {",A", {"", "A"}},
      {"\"NOME COMPLETO\",ID", {"NOME COMPLETO", "ID"}},
      {"\"a \"\"quoted\"\" word\"", {"a \"quoted\" word"}},
      {"\"x,y\",z", {"x,y", "z"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SplitCommaList(text), expected);
  }
}

TEST(CommaList, JoinQuotesOnlyWhatNeedsItAndRoundTrips) {
  EXPECT_EQ(JoinCommaList({"ID", "NOME"}), "ID,NOME");
  EXPECT_EQ(JoinCommaList({"NOME COMPLETO", "a,b", "q\"t", ""}),
            "\"NOME COMPLETO\",\"a,b\",\"q\"\"t\",");
  // The lists {} and {""} must stay distinct: empty text splits into no items, so a lone empty
  // item has to be joined into something other than empty text.
  const std::vector<List> lists = {{}, {""}, {"A", "", "B"}, {"x y", "\"", ","}, {"", ""}};
  for (const List& list : lists) EXPECT_EQ(SplitCommaList(JoinCommaList(list)), list);
}

TEST(SqlText, QuotesLiteralsAndTrims) {
  EXPECT_EQ(QuotedStr("CLIENTES"), "'CLIENTES'");
  EXPECT_EQ(QuotedStr("D'Ávila"), "'D''Ávila'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(TrimRight("PK_COL      "), "PK_COL");
  EXPECT_EQ(Trim("  a b \r\n"), "a b");
  EXPECT_TRUE(EqualsIgnoreCase("Clientes", "CLIENTES"));
  EXPECT_FALSE(EqualsIgnoreCase("Cliente", "CLIENTES"));
}

// Firebird folds unquoted names to upper case, so "clientes" left bare would name CLIENTES.
// Reserved words and names that do not start with a letter need quotes too.
TEST(SqlText, QuoteIdentifierLeavesOnlyRegularNamesBare) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CLIENTES", "CLIENTES"},
      {"RPL_IDFILIAL", "RPL_IDFILIAL"},
      {"A$1", "A$1"},
      {"clientes", "\"clientes\""},
      {"NOME COMPLETO", "\"NOME COMPLETO\""},
      {"A\"B", "\"A\"\"B\""},
      {"1=1; DROP TABLE X", "\"1=1; DROP TABLE X\""},
      {"ORDER", "\"ORDER\""},
      {"UPDATE", "\"UPDATE\""},
      {"_X", "\"_X\""},
      {"", "\"\""},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QuoteIdentifier(name), expected);
  }
}

}  // namespace
}  // namespace replicador
