/*
 * Checks how SplitSqlScript cuts a script into statements. Each case compares the whole returned
 * list, so an extra, missing or altered statement fails it. One test keeps the default terminator
 * and the other changes it midway.
 */
#include <gtest/gtest.h>

#include "model/sql_script.h"

namespace replicador {
namespace {

using List = std::vector<std::string>;

TEST(SqlScript, SplitsAtTheTerminatorOutsideLiteralsAndComments) {
  // A comment stays with the statement that follows it, a piece holding only blanks or a comment
  // is dropped, and the SET AUTODDL and COMMIT pieces are left out of the list.
  const std::vector<std::pair<std::string, List>> cases = {
      {"", {}},
      {"  ;; ", {}},
      {"update A set X = 1", {"update A set X = 1"}},
      {"insert into A values ('a;b'); insert into \"T;\" values (1);",
       {"insert into A values ('a;b')", "insert into \"T;\" values (1)"}},
      {"insert into A values ('it''s; ok');", {"insert into A values ('it''s; ok')"}},
      {"-- a comment; not a statement\nupdate A set X = 1; /* c;\n */ update B set Y = 2;",
       {"-- a comment; not a statement\nupdate A set X = 1", "/* c;\n */ update B set Y = 2"}},
      {"update A set X = 1;\n-- trailing note;\n", {"update A set X = 1"}},
      {"SET AUTODDL ON; create table T (A int); COMMIT WORK; commit;", {"create table T (A int)"}},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(SplitSqlScript(script), expected);
  }
}

TEST(SqlScript, SetTermChangesTheTerminatorForProcedureBodies) {
  const std::string script =
      "create table T (A integer);\n"
      "SET TERM ^ ;\n"
      "create or alter trigger T_BI for T before insert as\n"
      "begin\n  new.A = coalesce(new.A, 0); -- keep ';' inside\nend^\n"
      "set term ; ^\n"
      "insert into T values (1);\n";
  // Neither SET TERM line appears in the result; the second is itself ended by ^, the terminator
  // still in force there.
  EXPECT_EQ(SplitSqlScript(script),
            (List{"create table T (A integer)",
                  "create or alter trigger T_BI for T before insert as\nbegin\n  new.A = "
                  "coalesce(new.A, 0); -- keep ';' inside\nend",
                  "insert into T values (1)"}));
}

}  // namespace
}  // namespace replicador
