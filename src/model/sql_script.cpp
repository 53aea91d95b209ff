/*
 * Cuts a script into runnable statements in one left-to-right scan. Text gathers in a buffer until
 * the current terminator or the end of the script, when a shared closing step trims it and then
 * drops it, switches the terminator or keeps it. A last pass removes statements made only of
 * comments.
 */
#include "model/sql_script.h"

#include <regex>

#include "common/sql_text.h"
#include "model/sql_lexer.h"

namespace replicador {
namespace {

bool StartsWithWord(const std::string& upper, const char* word) {
  const std::string w(word);
  // The character after the word must not be alphanumeric, so COMMITTED is not taken for COMMIT.
  return upper.compare(0, w.size(), w) == 0 &&
         (upper.size() == w.size() || !std::isalnum(static_cast<unsigned char>(upper[w.size()])));
}

bool IsSessionCommand(const std::string& statement) {
  // Collapse runs of blanks so "SET   SQL  DIALECT" is recognised too.
  const std::string upper = std::regex_replace(ToUpper(statement), std::regex("\\s+"), " ");
  for (const char* command : {"COMMIT", "ROLLBACK", "SET AUTODDL", "SET NAMES", "SET SQL DIALECT",
                              "SET ECHO", "SET BAIL", "SET LIST"})
    if (StartsWithWord(upper, command)) return true;
  return false;
}

}  // namespace

std::vector<std::string> SplitSqlScript(const std::string& script) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  std::string current;
  size_t i = 0;
  const size_t n = script.size();

  auto finish = [&] {
    std::string statement = Trim(current);
    current.clear();
    if (statement.empty()) return;
    static const std::regex set_term(R"(^SET\s+TERM\s+(\S+)\s*$)", std::regex::icase);
    std::smatch m;
    if (std::regex_match(statement, m, set_term)) {
      // With ; in force, "SET TERM ^ ;" arrives here as "SET TERM ^" and makes ^ the terminator of
      // the text that follows.
      terminator = m[1];
      return;
    }
    if (!IsSessionCommand(statement)) statements.push_back(std::move(statement));
  };

  while (i < n) {
    const char c = script[i];
    // Tested before the terminator, so a ; inside a literal or comment stays in the statement.
    if (const size_t end = SkipQuotedOrComment(script, i); end != i) {
      current.append(script, i, end - i);
      i = end;
    } else if (script.compare(i, terminator.size(), terminator) == 0) {
      i += terminator.size();
      finish();
    } else {
      current += c;
      ++i;
    }
  }
  // The last statement may lack a terminator.
  finish();
  // A statement that is only a comment is nothing to run.
  std::vector<std::string> runnable;
  static const std::regex only_comments(R"(^(\s*(--[^\n]*(\n|$)|/\*[\s\S]*?\*/))*\s*$)");
  for (std::string& s : statements)
    if (!std::regex_match(s, only_comments)) runnable.push_back(std::move(s));
  return runnable;
}

}  // namespace replicador
