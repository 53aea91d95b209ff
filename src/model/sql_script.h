#pragma once
#include <string>
#include <vector>

namespace replicador {

// Splits an isql-style script into statements at the terminator (";" until a SET TERM changes
// it), honouring string literals, quoted identifiers and comments. Statements come back trimmed,
// without their terminator; empty ones, SET TERM itself and the isql session commands that mean
// nothing to a statement-at-a-time runner (COMMIT, ROLLBACK, SET AUTODDL, SET NAMES,
// SET SQL DIALECT, SET ECHO, SET BAIL, SET LIST) are left out.
std::vector<std::string> SplitSqlScript(const std::string& script);

}  // namespace replicador
