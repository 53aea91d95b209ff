#include "model/refused_rows.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>

#include "common/error.h"

namespace replicador {
namespace {

// Codes that a row's own values bring about: a value the column cannot hold, text the
// character set cannot carry, or an exception a trigger raised for that row. A missing column,
// a missing right, a statement the server cannot prepare or a table it cannot match on fail
// every row alike, so they say nothing about any one of them.
constexpr std::array<intptr_t, 8> kCodigosDaLinha = {isc_arith_except,
                                                     isc_convert_error,
                                                     isc_string_truncation,
                                                     isc_numeric_out_of_range,
                                                     isc_transliteration_failed,
                                                     isc_malformed_string,
                                                     isc_except,
                                                     isc_except2};

}  // namespace

bool IsRowRefusal(const std::exception& Error) {
  const auto* db = dynamic_cast<const DbError*>(&Error);
  if (!db) return false;
  if (db->kind() == DbErrorKind::Constraint) return true;
  if (db->kind() != DbErrorKind::Other) return false;
  const std::vector<intptr_t>& codes = db->codes();
  return std::any_of(codes.begin(), codes.end(), [](intptr_t code) {
    return std::find(kCodigosDaLinha.begin(), kCodigosDaLinha.end(), code) != kCodigosDaLinha.end();
  });
}

namespace {

void Write(const TRefusalSplit& Split, size_t begin, size_t end) {
  try {
    Split.Write(begin, end);
  } catch (const std::exception& e) {
    if (!IsRowRefusal(e)) throw;
    SplitRefusedWrite(Split, begin, end, e);
    return;
  }
  Split.Written(begin, end);
}

}  // namespace

void SplitRefusedWrite(const TRefusalSplit& Split, size_t begin, size_t end,
                       const std::exception& Failure) {
  if (end - begin <= 1) {
    if (end > begin) Split.Refused(begin, Failure);
    return;
  }
  const size_t middle = begin + (end - begin) / 2;
  Write(Split, begin, middle);
  Write(Split, middle, end);
}

}  // namespace replicador
