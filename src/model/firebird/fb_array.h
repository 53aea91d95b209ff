#pragma once
#include <firebird/Interface.h>

#include <string>
#include <utility>
#include <vector>

#include "model/firebird/fb_connection.h"
#include "model/value.h"

namespace replicador {

// An ARRAY column as the catalogue describes it: where it lives, its element type (a BLR type
// code with length and scale) and the bounds of each dimension. Arrays travel through the
// client's slice calls, which need this description spelled out in SDL; the description goes
// along with the value (Value::Array's layout) so that a slice read from one database is
// written back with the element layout it was read in, while the server converts the elements
// into the receiving column's own type.
struct FbArrayShape {
  std::string relation;
  std::string field;
  unsigned char element_type = 0;  // blr_short, blr_long, blr_varying, ...
  unsigned element_length = 0;     // bytes (text), as RDB$FIELD_LENGTH
  int scale = 0;
  std::vector<std::pair<int, int>> bounds;  // lower, upper per dimension

  // Bytes of the whole array in the client's layout (a buffer large enough for a full slice).
  size_t SliceBytes() const;
  // The SDL that describes the full array of relation.field.
  std::vector<unsigned char> Sdl() const;
  // A text that Decode turns back into the shape (kept inside array Values).
  std::string Encode() const;
  static FbArrayShape Decode(const std::string& layout);
};

// The shape of relation.field, read from the catalogue in `transaction`; throws DbError.
FbArrayShape LookupArrayShape(FbConnection& connection, Firebird::ITransaction* transaction,
                              const std::string& relation, const std::string& field);

// The ARRAY columns of a table (names as stored), read in `transaction`; throws DbError.
std::vector<std::string> ArrayColumnsOf(FbConnection& connection,
                                        Firebird::ITransaction* transaction,
                                        const std::string& table);

// Reads the whole array `id` as an array Value.
Value ReadArray(FbConnection& connection, Firebird::ITransaction* transaction, ISC_QUAD id,
                const FbArrayShape& shape);

// Stores an array Value as a new array of relation.field and returns its id.
ISC_QUAD WriteArray(FbConnection& connection, Firebird::ITransaction* transaction,
                    const Value& value, const std::string& relation, const std::string& field);

}  // namespace replicador
