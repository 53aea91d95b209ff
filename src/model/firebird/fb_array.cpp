/*
 * Moves whole ARRAY values between the database and the program's Values. Reading turns a shape
 * from the catalogue into SDL for getSlice and packs the bytes together with the shape's text
 * form. Writing decodes that text, puts in the receiving column's names and hands the new SDL to
 * putSlice. The SDL and the buffer size come from the same shape, so a change to how one treats an
 * element type has to be matched in the other.
 */
#include "model/firebird/fb_array.h"

#include <cstring>

#include "common/sql_text.h"
#include "model/firebird/fb_message.h"

namespace replicador {

using namespace Firebird;

namespace {

// Encode writes it without escaping, so names must not contain it: Decode finds the parts by
// position.
constexpr char kSeparator = '\x1f';

// Size of one element in the client's buffer, which for text can exceed the catalogue length: a
// blr_varying of length 10 takes 12 bytes, a blr_cstring 11.
size_t ElementBytes(const FbArrayShape& s) {
  switch (s.element_type) {
    case blr_short:
      return 2;
    case blr_long:
    case blr_float:
    case blr_sql_date:
    case blr_sql_time:
      return 4;
    case blr_int64:
    case blr_quad:
    case blr_double:
    case blr_d_float:
    case blr_timestamp:
      return 8;
    case blr_bool:
      return 1;
    case blr_varying:
      return s.element_length + 2;  // a length word before the characters
    case blr_cstring:
      return s.element_length + 1;
    default:  // blr_text
      return s.element_length;
  }
}

// Appends a bound in the shortest form that holds it, low byte first: 100 becomes a tag and one
// byte, 300 a tag and the bytes 0x2c 0x01, 100000 a tag and four bytes.
void Literal(std::vector<unsigned char>& sdl, int value) {
  if (value >= -128 && value <= 127) {
    sdl.push_back(isc_sdl_tiny_integer);
    sdl.push_back(static_cast<unsigned char>(static_cast<signed char>(value)));
  } else if (value >= -32768 && value <= 32767) {
    sdl.push_back(isc_sdl_short_integer);
    sdl.push_back(static_cast<unsigned char>(value & 0xff));
    sdl.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
  } else {
    sdl.push_back(isc_sdl_long_integer);
    for (int i = 0; i < 4; ++i)
      sdl.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
  }
}

void Name(std::vector<unsigned char>& sdl, unsigned char tag, const std::string& name) {
  // The length travels in a single byte; a longer name would wrap it round and the rest of the
  // name would be read as SDL codes.
  if (name.size() > 255) throw Error("Nome longo demais para uma descrição de array: " + name);
  sdl.push_back(tag);
  sdl.push_back(static_cast<unsigned char>(name.size()));
  sdl.insert(sdl.end(), name.begin(), name.end());
}

std::vector<std::string> SplitLayout(const std::string& text) {
  // Starting with one part means empty text gives one empty part, and empty fields between
  // separators keep their place.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == kSeparator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

}  // namespace

size_t FbArrayShape::SliceBytes() const {
  size_t elements = 1;
  // Bounds 1:3 and 0:4 make 3 * 5 = 15 elements, or 60 bytes of blr_long. A dimension whose upper
  // bound is below its lower one makes the whole size 0.
  for (const auto& [lower, upper] : bounds)
    elements *= static_cast<size_t>(upper >= lower ? upper - lower + 1 : 0);
  return elements * ElementBytes(*this);
}

std::vector<unsigned char> FbArrayShape::Sdl() const {
  std::vector<unsigned char> sdl = {isc_sdl_version1, isc_sdl_struct, 1, element_type};
  switch (element_type) {
    case blr_short:
    case blr_long:
    case blr_int64:
    case blr_quad:
      // The scale goes out as a signed byte: -2, two decimal places, becomes 0xfe.
      sdl.push_back(static_cast<unsigned char>(static_cast<signed char>(scale)));
      break;
    case blr_text:
    case blr_cstring:
    case blr_varying:
      // The declared length only, low byte first; the extra bytes that ElementBytes counts for
      // blr_varying and blr_cstring are implied by the type.
      sdl.push_back(static_cast<unsigned char>(element_length & 0xff));
      sdl.push_back(static_cast<unsigned char>((element_length >> 8) & 0xff));
      break;
    default:
      break;
  }
  Name(sdl, isc_sdl_relation, relation);
  Name(sdl, isc_sdl_field, field);
  // One loop per dimension, its variable numbered from 0. The do1 form implies a lower bound of 1
  // and carries just the upper one; do2 carries both. Bounds 1:3 and 0:4 give do1, 0, 3 and then
  // do2, 1, 0, 4, each bound written as a Literal.
  for (size_t n = 0; n < bounds.size(); ++n) {
    if (bounds[n].first == 1) {
      sdl.push_back(isc_sdl_do1);
      sdl.push_back(static_cast<unsigned char>(n));
    } else {
      sdl.push_back(isc_sdl_do2);
      sdl.push_back(static_cast<unsigned char>(n));
      Literal(sdl, bounds[n].first);
    }
    Literal(sdl, bounds[n].second);
  }
  // The body of the loops: one element, the struct's item 0, followed by as many subscripts as
  // there are dimensions.
  sdl.insert(sdl.end(),
             {isc_sdl_element, 1, isc_sdl_scalar, 0, static_cast<unsigned char>(bounds.size())});
  // The subscripts name the loop variables in the order the loops were opened, so variable n runs
  // over bounds[n].
  for (size_t n = 0; n < bounds.size(); ++n) {
    sdl.push_back(isc_sdl_variable);
    sdl.push_back(static_cast<unsigned char>(n));
  }
  sdl.push_back(isc_sdl_eoc);
  return sdl;
}

// With | standing for the separator, a blr_long array with bounds 1:3 reads
// "TABLE|COLUMN|8|4|0|1:3". Decode relies on this order.
std::string FbArrayShape::Encode() const {
  std::string text = relation + kSeparator + field + kSeparator + std::to_string(element_type) +
                     kSeparator + std::to_string(element_length) + kSeparator +
                     std::to_string(scale);
  for (const auto& [lower, upper] : bounds)
    text += kSeparator + std::to_string(lower) + ":" + std::to_string(upper);
  return text;
}

FbArrayShape FbArrayShape::Decode(const std::string& layout) {
  const std::vector<std::string> parts = SplitLayout(layout);
  // Five fixed parts and at least one dimension.
  if (parts.size() < 6) throw Error("Descrição de array inválida");
  FbArrayShape shape;
  shape.relation = parts[0];
  shape.field = parts[1];
  shape.element_type = static_cast<unsigned char>(std::stoi(parts[2]));
  shape.element_length = static_cast<unsigned>(std::stoul(parts[3]));
  shape.scale = std::stoi(parts[4]);
  for (size_t i = 5; i < parts.size(); ++i) {
    // Bounds may be negative: "-2:5" splits at the colon into -2 and 5.
    const size_t colon = parts[i].find(':');
    shape.bounds.emplace_back(std::stoi(parts[i].substr(0, colon)),
                              std::stoi(parts[i].substr(colon + 1)));
  }
  return shape;
}

namespace {

// The rows of a catalogue query run on the attachment itself (no query object: this runs in
// the middle of reading or writing another statement's rows).
std::vector<std::vector<Value>> CatalogueRows(FbConnection& connection, ITransaction* transaction,
                                              const std::string& sql) {
  std::vector<std::vector<Value>> rows;
  FbStatus status(connection.client());
  IStatement* statement = nullptr;
  IResultSet* cursor = nullptr;
  try {
    statement =
        connection.attachment()->prepare(&status, transaction, 0, sql.c_str(), SQL_DIALECT_V6, 0);
    IMessageMetadata* described = statement->getOutputMetadata(&status);
    FbOutputMessage output(connection, described);
    described->release();
    // No input message: the callers put the names into the text as literals through QuotedStr.
    cursor = statement->openCursor(&status, transaction, nullptr, nullptr, output.metadata(), 0);
    while (cursor->fetchNext(&status, output.buffer()) == IStatus::RESULT_OK) {
      rows.emplace_back();
      output.ReadRow(transaction, rows.back());
    }
    // A close or free that succeeds also gives up the interface, so the pointer is cleared at once
    // and the catch releases only what is still held.
    cursor->close(&status);
    cursor = nullptr;
    statement->free(&status);
    statement = nullptr;
  } catch (const FbException& e) {
    if (cursor) cursor->release();
    if (statement) statement->release();
    connection.Raise(e, sql);
  }
  return rows;
}

}  // namespace

FbArrayShape LookupArrayShape(FbConnection& connection, ITransaction* transaction,
                              const std::string& relation, const std::string& field) {
  FbArrayShape shape;
  shape.relation = relation;
  shape.field = field;
  const auto rows = CatalogueRows(
      connection, transaction,
      "SELECT F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE, D.RDB$LOWER_BOUND, "
      "D.RDB$UPPER_BOUND FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
      "RF.RDB$FIELD_SOURCE JOIN RDB$FIELD_DIMENSIONS D ON D.RDB$FIELD_NAME = F.RDB$FIELD_NAME "
      "WHERE RF.RDB$RELATION_NAME = " +
          QuotedStr(relation) + " AND RF.RDB$FIELD_NAME = " + QuotedStr(field) +
          " ORDER BY D.RDB$DIMENSION");
  // One row per dimension, with type, length and scale repeated in each. The query's ORDER BY
  // matters: Sdl numbers the loops by position in bounds.
  for (const std::vector<Value>& row : rows) {
    shape.element_type = static_cast<unsigned char>(row[0].AsInteger());
    shape.element_length = static_cast<unsigned>(row[1].AsInteger());
    shape.scale = static_cast<int>(row[2].AsInteger());
    shape.bounds.emplace_back(static_cast<int>(row[3].AsInteger()),
                              static_cast<int>(row[4].AsInteger()));
  }
  // The inner joins return no row for an unknown column or for one that is not an array, so both
  // cases end here.
  if (shape.bounds.empty())
    throw Error("A coluna " + relation + "." + field + " não é um array conhecido do banco");
  return shape;
}

// RDB$DIMENSIONS is null or 0 for an ordinary column, so the comparison drops both; a table
// without arrays gives an empty list.
std::vector<std::string> ArrayColumnsOf(FbConnection& connection, ITransaction* transaction,
                                        const std::string& table) {
  std::vector<std::string> columns;
  for (const std::vector<Value>& row : CatalogueRows(
           connection, transaction,
           "SELECT TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
           "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE F.RDB$DIMENSIONS > 0 AND "
           "RF.RDB$RELATION_NAME = " +
               QuotedStr(table)))
    columns.push_back(row[0].AsString());
  return columns;
}

Value ReadArray(FbConnection& connection, ITransaction* transaction, ISC_QUAD id,
                const FbArrayShape& shape) {
  const std::vector<unsigned char> sdl = shape.Sdl();
  // Sized for the full slice before the call, since getSlice fills a buffer the caller owns and
  // takes its size as the limit.
  std::string slice(shape.SliceBytes(), '\0');
  FbStatus status(connection.client());
  try {
    const int length = connection.attachment()->getSlice(
        &status, transaction, &id, static_cast<unsigned>(sdl.size()), sdl.data(), 0, nullptr,
        static_cast<int>(slice.size()), reinterpret_cast<unsigned char*>(slice.data()));
    // Keeps only the bytes getSlice reports, with a negative count taken as none.
    slice.resize(static_cast<size_t>(std::max(length, 0)));
  } catch (const FbException& e) {
    connection.Raise(e);
  }
  return Value::Array(std::move(slice), shape.Encode());
}

ISC_QUAD WriteArray(FbConnection& connection, ITransaction* transaction, const Value& value,
                    const std::string& relation, const std::string& field) {
  FbArrayShape shape = FbArrayShape::Decode(value.layout());
  // The receiving column is named by the statement when the server says so; otherwise it is
  // the column the value came from (row transfer and backups keep table and column names).
  if (!relation.empty()) shape.relation = relation;
  // Each name is replaced on its own, before Sdl is built. Element type, length, scale and bounds
  // stay those of the source, because they describe how the bytes in the value are laid out.
  if (!field.empty()) shape.field = field;
  const std::vector<unsigned char> sdl = shape.Sdl();
  // putSlice wants a pointer to writable bytes, so it gets a copy and the caller's value stays
  // const.
  std::string slice = value.bytes();
  // A zero id asks the server for a new array; putSlice puts the new array's id here.
  ISC_QUAD id{};
  FbStatus status(connection.client());
  try {
    connection.attachment()->putSlice(&status, transaction, &id, static_cast<unsigned>(sdl.size()),
                                      sdl.data(), 0, nullptr, static_cast<int>(slice.size()),
                                      reinterpret_cast<unsigned char*>(slice.data()));
  } catch (const FbException& e) {
    connection.Raise(e);
  }
  return id;
}

}  // namespace replicador
