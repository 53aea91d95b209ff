#include "model/refused_rows.h"

#include "common/error.h"

namespace replicador {

bool IsRowRefusal(const std::exception& Error) {
  const auto* db = dynamic_cast<const DbError*>(&Error);
  return db && (db->kind() == DbErrorKind::Constraint || db->kind() == DbErrorKind::Other);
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
