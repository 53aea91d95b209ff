/*
 * Holds both ends of one format: the Append functions build the packed string, and the others
 * return the block text that reads it back. UnpackInto has to be called in the order the values
 * were packed.
 */
#include "model/firebird/packed_values.h"

#include <cstdio>

namespace replicador {

namespace {
// As wide as a count, so the block reads five characters either way and tells null by the sign.
constexpr char kPackedNull[] = "-0001";
const std::string kInput = ":RPL$P";
}  // namespace

void AppendPacked(std::string& packed, std::string_view value) {
  char count[kPackedCount + 1];
  std::snprintf(count, sizeof count, "%05zu", value.size());
  packed += count;
  packed += value;
}

void AppendPackedNull(std::string& packed) { packed += kPackedNull; }

std::string PackedBlockHead() {
  return "EXECUTE BLOCK (RPL$P VARCHAR(" + std::to_string(kMaxPackedBytes) +
         ") CHARACTER SET OCTETS = ?)";
}

std::string PackedCursorDeclarations() {
  return "DECLARE RPL$I INTEGER = 1;\nDECLARE RPL$N INTEGER;\n";
}

std::string PackedLoopHead() {
  return "WHILE (RPL$I <= OCTET_LENGTH(" + kInput + ")) DO\nBEGIN\n";
}

std::string UnpackInto(const std::string& variable, const std::string& type) {
  const std::string count = std::to_string(kPackedCount);
  return "RPL$N = CAST(SUBSTRING(" + kInput + " FROM RPL$I FOR " + count + ") AS INTEGER);\n" +
         "RPL$I = RPL$I + " + count + ";\n" + "IF (RPL$N < 0) THEN " + variable +
         " = NULL; ELSE BEGIN " + variable + " = CAST(SUBSTRING(" + kInput +
         " FROM RPL$I FOR RPL$N) AS " + type + "); RPL$I = RPL$I + RPL$N; END\n";
}

}  // namespace replicador
