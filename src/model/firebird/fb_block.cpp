/*
 * Runs one parameterised statement over many rows by writing EXECUTE BLOCK texts around it,
 * preparing them and filling their input messages. Execute is the entry: Describe turns the row
 * message into SQL declarations and decides whether the values can travel packed as text; if not,
 * rows are copied field by field into a block whose size RowsPerBlock computes. Prepared blocks
 * are cached between calls and stay valid only while the declarations are the same. Every refusal
 * comes before the first request, so the caller can still run the same rows one by one.
 */
#include "model/firebird/fb_block.h"

#include <cstring>

#include "model/firebird/packed_values.h"
#include "model/value.h"

namespace replicador {

using namespace Firebird;

namespace {

// An id outside this list gives nullptr, which becomes an empty declaration and in the end makes
// Execute refuse the rows.
const char* CharsetName(unsigned id) {
  switch (id) {
    case 0:
      return "NONE";
    case 1:
      return "OCTETS";
    case 2:
      return "ASCII";
    case 3:
      return "UNICODE_FSS";
    case 4:
      return "UTF8";
    case 21:
      return "ISO8859_1";
    case 45:
      return "DOS850";
    case 51:
      return "WIN1250";
    case 52:
      return "WIN1251";
    case 53:
      return "WIN1252";
    default:
      return nullptr;
  }
}

// The widest character of the set: 4 bytes in UTF8, 3 in UNICODE_FSS, and 1 for the other sets
// named above.
unsigned BytesPerChar(unsigned charset) { return charset == 4 ? 4 : charset == 3 ? 3 : 1; }

// Firebird gives the scale as a negative power of ten, hence the sign change: 9 digits at scale -2
// become NUMERIC(9,2). The digits passed in (4, 9, 18) are what 16, 32 and 64 bits hold in full.
std::string Numeric(const char* plain, int digits, int scale) {
  if (scale == 0) return plain;
  return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(-scale) + ")";
}

}  // namespace

std::string SqlTypeDeclaration(unsigned type, unsigned length, int scale, unsigned sub_type,
                               unsigned charset) {
  // The type is matched exactly: a code with the nullable bit set (SQL_INT64 + 1, say) falls to
  // the default and counts as unknown.
  switch (type) {
    case SQL_VARYING:
    case SQL_TEXT: {
      const char* name = CharsetName(charset);
      if (!name) return {};
      // Every character takes at least one byte, so as many characters as bytes always fit.
      const unsigned chars = std::max(1u, length);
      // The server limits a column by its bytes at the widest character: 8191 UTF8 characters take
      // 32764 and pass, 8192 take 32768 and do not.
      if (chars * BytesPerChar(charset) > 32765) return {};
      return std::string(type == SQL_TEXT ? "CHAR(" : "VARCHAR(") + std::to_string(chars) +
             ") CHARACTER SET " + name;
    }
    case SQL_SHORT:
      return Numeric("SMALLINT", 4, scale);
    case SQL_LONG:
      return Numeric("INTEGER", 9, scale);
    case SQL_INT64:
      return Numeric("BIGINT", 18, scale);
    case SQL_FLOAT:
      return "FLOAT";
    case SQL_DOUBLE:
      return "DOUBLE PRECISION";
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TYPE_TIME:
      return "TIME";
    case SQL_TIMESTAMP:
      return "TIMESTAMP";
    case SQL_BOOLEAN:
      return "BOOLEAN";
    case SQL_BLOB: {
      std::string text = "BLOB SUB_TYPE " + std::to_string(static_cast<int>(sub_type));
      // Only text blobs (sub-type 1) have a character set; the clause is left out for the others.
      if (sub_type == 1) {
        const char* name = CharsetName(charset);
        if (!name) return {};
        text += std::string(" CHARACTER SET ") + name;
      }
      return text;
    }
    default:
      return {};
  }
}

namespace {

// Text slots are declared and sent in a few sizes (powers of two), so that calls whose longest
// texts differ a little share the prepared block.
unsigned TextSlotLength(unsigned type, unsigned length, int scale, unsigned sub_type,
                        unsigned charset) {
  // Only VARCHAR can be widened, since its value carries its own length. A CHAR fills its whole
  // slot, so a wider one would need padding.
  if (type != SQL_VARYING) return length;
  // Lengths up to 16 share one slot size; 20 goes to 32 and 33 to 64.
  unsigned slot = 16;
  while (slot < length) slot *= 2;
  // Rounding up may pass the declaration limit: a UTF8 text of 5000 would get 8192 characters, or
  // 32768 bytes. The exact length is kept then, as it may still be declarable.
  return SqlTypeDeclaration(type, slot, scale, sub_type, charset).empty() ? length : slot;
}

// Names in the block: the block's inputs Q<n>, the statement's sub-procedure and its inputs.
// The $ keeps them apart from the names of the database's own objects.
constexpr const char* kSubProcedure = "RPL$W";
// The input's number follows directly (RPL$0, RPL$1), so no input can take the sub-procedure's
// name.
constexpr const char* kSubInput = "RPL$";

bool IsText(unsigned type) { return type == SQL_VARYING || type == SQL_TEXT; }

// The longest text of a packed value of the type (a number with its sign and point, a date,
// a time of day to the ten-thousandth of a second); 0 when the type does not travel packed.
// Floating values do not: the server refuses the text of some exact ones (17 digits of a value
// near the smallest double exceed the exponents its conversion allows).
size_t PackedTextLength(unsigned type, unsigned length) {
  // Describe adds these up to prove that a row fits one request, so a figure too low would break
  // that bound. A text of declared length 0 also yields 0 and sends the rows the unpacked way.
  switch (type) {
    case SQL_VARYING:
    case SQL_TEXT:
      return length;
    // The widest case is -32768 at scale -4: "-3.2768" has 7 characters.
    case SQL_SHORT:
      return 7;
    case SQL_LONG:
      return 12;
    case SQL_INT64:
      return 21;
    case SQL_TYPE_DATE:
      return 11;
    case SQL_TYPE_TIME:
      return 13;
    case SQL_TIMESTAMP:
      return 25;
    case SQL_BOOLEAN:
      return 5;
    default:
      return 0;
  }
}

// A value that is not text as the server reads it back in a CAST: numbers exactly, dates and
// times as ISO text.
std::string PackedValueText(unsigned type, int scale, const unsigned char* value) {
  switch (type) {
    case SQL_SHORT:
      return Value::Integer(Load<int16_t>(value), scale).AsString();
    case SQL_LONG:
      return Value::Integer(Load<int32_t>(value), scale).AsString();
    case SQL_INT64:
      return Value::Integer(Load<int64_t>(value), scale).AsString();
    case SQL_TYPE_DATE:
      return Value::Date(Load<ISC_DATE>(value)).AsString();
    case SQL_TYPE_TIME:
      return Value::Time(Load<ISC_TIME>(value)).AsString();
    case SQL_TIMESTAMP:
      // The message holds a timestamp as its date followed at once by its time.
      return Value::Timestamp(Load<ISC_DATE>(value), Load<ISC_TIME>(value + sizeof(ISC_DATE)))
          .AsString();
    // Text is handled by the caller and types without a packed form never get here, which leaves
    // the boolean.
    default:  // SQL_BOOLEAN
      return *value ? "TRUE" : "FALSE";
  }
}

}  // namespace

FbBlockExecutor::FbBlockExecutor(FbConnection& connection, std::vector<std::string> pieces)
    : connection_(connection), pieces_(std::move(pieces)) {}

FbBlockExecutor::~FbBlockExecutor() { Release(); }

// The pointers are cleared once released, so a second call on the same entry does nothing.
void FbBlockExecutor::ReleasePrepared(Prepared& prepared) noexcept {
  if (prepared.metadata) prepared.metadata->release();
  prepared.metadata = nullptr;
  if (prepared.statement) prepared.statement->release();
  prepared.statement = nullptr;
}

void FbBlockExecutor::Release() noexcept {
  for (Prepared& prepared : prepared_) ReleasePrepared(prepared);
  prepared_.clear();
}

// Returns false before any member changes, so a refused message leaves the earlier description and
// its prepared blocks as they were.
bool FbBlockExecutor::Describe(IMessageMetadata* row_metadata) {
  FbStatus status(connection_.client());
  const unsigned count = row_metadata->getCount(&status);
  std::vector<Field> fields;
  std::vector<std::string> declarations;
  // An upper bound of what one row takes in the block's message: a VARCHAR of 20 counts 32 + 2 + 2
  // + 8 = 44 bytes.
  unsigned slot_row_length = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The values stand in the order of Field's members; reordering the struct would silently mix
    // them up, most being unsigned.
    Field f{row_metadata->getType(&status, i),
            row_metadata->getLength(&status, i),
            static_cast<unsigned>(row_metadata->getSubType(&status, i)),
            row_metadata->getCharSet(&status, i),
            row_metadata->getOffset(&status, i),
            row_metadata->getNullOffset(&status, i),
            row_metadata->getScale(&status, i),
            0};
    f.slot_length = TextSlotLength(f.type, f.length, f.scale, f.sub_type, f.charset);
    std::string declaration =
        SqlTypeDeclaration(f.type, f.slot_length, f.scale, f.sub_type, f.charset);
    if (declaration.empty()) return false;
    // Value, null indicator and alignment.
    slot_row_length += f.slot_length + (f.type == SQL_VARYING ? 2 : 0) + 2 + 8;
    fields.push_back(f);
    declarations.push_back(std::move(declaration));
  }
  // The block's text and message layout follow from the declarations, so blocks prepared for
  // others cannot be reused. Lengths that round to the same slot, such as 20 and 30, keep them.
  if (declarations != declarations_) Release();
  size_t packed_row = 0;
  bool packable = true;
  for (const Field& f : fields) {
    const size_t text = PackedTextLength(f.type, f.length);
    packable = packable && text > 0;
    packed_row += kPackedCount + text;
  }
  // With this bound a single row always fits one request, and ExecutePacked never has to split
  // one.
  packed_ = packable && !fields.empty() && packed_row <= kMaxPackedBytes;
  fields_ = std::move(fields);
  declarations_ = std::move(declarations);
  slot_row_length_ = slot_row_length;
  return true;
}

size_t FbBlockExecutor::RowsPerBlock() const {
  // Text of one row at the longest input names of a full block.
  const size_t name = 1 + std::to_string(kRowsPerBlock * declarations_.size()).size();
  // The 4 stands for the parentheses, semicolon and line break of the call. Each value then adds
  // its declaration with ", " and " = ?" (6 characters), and its name again in the call with ":"
  // and "," (2).
  size_t row_text = std::string("EXECUTE PROCEDURE ").size() + std::strlen(kSubProcedure) + 4;
  for (const std::string& declaration : declarations_)
    row_text += name + 1 + declaration.size() + 6 + name + 2;
  size_t fixed = 200 + std::strlen(kSubProcedure);
  for (const std::string& piece : pieces_) fixed += piece.size() + 16;
  for (const std::string& declaration : declarations_) fixed += declaration.size() + 16;
  // Besides refusing a statement too long for a block, this keeps the unsigned subtraction below
  // from wrapping around.
  if (fixed >= kMaxBlockText) return 0;
  // With 5 inputs this allows 51 rows. Very wide rows still get 2, the fewest for which a block
  // saves a round trip.
  const size_t by_inputs =
      std::max<size_t>(2, kMaxBlockInputs / std::max<size_t>(1, declarations_.size()));
  return std::min({kRowsPerBlock, by_inputs, (kMaxBlockText - fixed) / row_text,
                   kMaxBlockMessage / std::max(1u, slot_row_length_)});
}

// The statement with its inputs named prefix0, prefix1, ...
std::string FbBlockExecutor::Statement(const std::string& prefix) const {
  std::string text;
  // Inputs stand between the pieces, so n pieces have n - 1 of them: "A = ", " AND B = " and ""
  // give "A = :RPL$0 AND B = :RPL$1" with the prefix RPL$.
  for (size_t k = 0; k < pieces_.size(); ++k) {
    if (k) text += ":" + prefix + std::to_string(k - 1);
    text += pieces_[k];
  }
  return text;
}

// The statement, declared once in the block and called once per row.
std::string FbBlockExecutor::SubProcedure() const {
  std::string text = "DECLARE PROCEDURE " + std::string(kSubProcedure) + " (";
  for (size_t k = 0; k < declarations_.size(); ++k) {
    if (k) text += ", ";
    text += kSubInput + std::to_string(k) + " " + declarations_[k];
  }
  return text + ") AS BEGIN\n" + Statement(kSubInput) + ";\nEND\n";
}

// Inputs are numbered row by row: with 3 columns, the second value of the third row is Q7 (2 * 3 +
// 1). PrepareBlock and Execute use the same numbering for the message's fields, so the three must
// change together.
std::string FbBlockExecutor::BlockText(size_t rows) const {
  const size_t k_count = declarations_.size();
  auto input = [](size_t n) { return "Q" + std::to_string(n); };
  std::string text = "EXECUTE BLOCK (";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < k_count; ++k) {
      if (r || k) text += ", ";
      text += input(r * k_count + k) + " " + declarations_[k] + " = ?";
    }
  }
  text += ") AS\n" + SubProcedure() + "BEGIN\n";
  for (size_t r = 0; r < rows; ++r) {
    text += "EXECUTE PROCEDURE " + std::string(kSubProcedure) + "(";
    for (size_t k = 0; k < k_count; ++k) {
      if (k) text += ",";
      text += ":" + input(r * k_count + k);
    }
    text += ");\n";
  }
  text += "END";
  return text;
}

// The reference points into prepared_, so it holds only until an entry is added or removed there.
FbBlockExecutor::Prepared& FbBlockExecutor::PrepareBlock(ITransaction* transaction, size_t rows) {
  for (Prepared& prepared : prepared_)
    if (prepared.rows == rows) return prepared;
  // The entry prepared first goes, however recently it was used.
  if (prepared_.size() >= kPreparedKept) {
    ReleasePrepared(prepared_.front());
    prepared_.erase(prepared_.begin());
  }
  Prepared& p = prepared_.emplace_back();
  p.rows = rows;
  FbStatus status(connection_.client());
  const std::string text = BlockText(rows);
  p.statement =
      connection_.attachment()->prepare(&status, transaction, 0, text.c_str(), SQL_DIALECT_V6, 0);
  // The block's message repeats the row message's fields, so values are copied slot by slot.
  IMessageMetadata* described = p.statement->getInputMetadata(&status);
  IMetadataBuilder* builder = described->getBuilder(&status);
  described->release();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < fields_.size(); ++k) {
      const unsigned i = static_cast<unsigned>(r * fields_.size() + k);
      const Field& f = fields_[k];
      builder->setType(&status, i, f.type);
      // The slot's rounded length, as in the declaration, not the row's own.
      builder->setLength(&status, i, f.slot_length);
      builder->setScale(&status, i, f.scale);
      builder->setSubType(&status, i, static_cast<int>(f.sub_type));
      builder->setCharSet(&status, i, f.charset);
    }
  }
  p.metadata = builder->getMetadata(&status);
  builder->release();
  // The library lays the message out, so the offsets are read back from it: field i has its value
  // offset at 2 * i and its null offset at 2 * i + 1.
  const unsigned total = p.metadata->getCount(&status);
  for (unsigned i = 0; i < total; ++i) {
    p.offsets.push_back(p.metadata->getOffset(&status, i));
    p.offsets.push_back(p.metadata->getNullOffset(&status, i));
  }
  p.buffer.assign(p.metadata->getMessageLength(&status), 0);
  return p;
}

// The block reads the rows' values out of its one input, row after row, and runs the statement
// with each row. The statement stands once, in the loop, so it needs no sub-procedure: a call
// per row cost the server more than the statement itself.
std::string FbBlockExecutor::PackedText() const {
  std::string text = PackedBlockHead() + " AS\n" + PackedCursorDeclarations();
  for (size_t k = 0; k < declarations_.size(); ++k)
    text += "DECLARE RPL$V" + std::to_string(k) + " " + declarations_[k] + ";\n";
  text += "BEGIN\n" + PackedLoopHead();
  // Values are taken out in field order, the order in which ExecutePacked appends them.
  for (size_t k = 0; k < declarations_.size(); ++k)
    text += UnpackInto("RPL$V" + std::to_string(k), declarations_[k]);
  return text + Statement("RPL$V") + ";\nEND\nEND";
}

// The packed block is the entry whose rows stay 0; blocks of the other kind have at least one row,
// so the two never match each other's lookup.
FbBlockExecutor::Prepared& FbBlockExecutor::PreparePacked(ITransaction* transaction) {
  for (Prepared& prepared : prepared_)
    if (prepared.rows == 0) return prepared;
  Prepared& p = prepared_.emplace_back();
  FbStatus status(connection_.client());
  const std::string text = PackedText();
  p.statement =
      connection_.attachment()->prepare(&status, transaction, 0, text.c_str(), SQL_DIALECT_V6, 0);
  p.metadata = p.statement->getInputMetadata(&status);
  p.offsets = {p.metadata->getOffset(&status, 0), p.metadata->getNullOffset(&status, 0)};
  p.buffer.assign(p.metadata->getMessageLength(&status), 0);
  return p;
}

void FbBlockExecutor::ExecutePacked(ITransaction* transaction, FbInputMessage& input, size_t first,
                                    size_t count) {
  Prepared& block = PreparePacked(transaction);
  FbStatus status(connection_.client());
  std::string packed;
  std::string row_text;
  std::string value_text;
  // The one input is a VARCHAR: a two-byte length, then the text. Bytes left from a longer earlier
  // request do no harm, because the length ends the value.
  auto send = [&] {
    const auto length = static_cast<unsigned short>(packed.size());
    unsigned char* slot = block.buffer.data() + block.offsets[0];
    std::memcpy(slot, &length, sizeof length);
    std::memcpy(slot + sizeof length, packed.data(), packed.size());
    std::memset(block.buffer.data() + block.offsets[1], 0, sizeof(short));
    block.statement->execute(&status, transaction, block.metadata, block.buffer.data(), nullptr,
                             nullptr);
    packed.clear();
  };
  for (size_t r = 0; r < count; ++r) {
    const unsigned char* row = input.Fill(first + r, transaction);
    row_text.clear();
    for (const Field& f : fields_) {
      short null_flag = 0;
      std::memcpy(&null_flag, row + f.null_offset, sizeof null_flag);
      if (null_flag) {
        AppendPackedNull(row_text);
        continue;
      }
      const unsigned char* value = row + f.offset;
      unsigned length = f.length;
      // Numbers, dates and booleans are turned into text, a VARCHAR is cut to its actual length,
      // and a CHAR goes at its full declared length, blanks included.
      if (!IsText(f.type)) {
        value_text = PackedValueText(f.type, f.scale, value);
        value = reinterpret_cast<const unsigned char*>(value_text.data());
        length = static_cast<unsigned>(value_text.size());
      } else if (f.type == SQL_VARYING) {
        unsigned short varying = 0;
        std::memcpy(&varying, value, sizeof varying);
        length = varying;
        value += sizeof varying;
      }
      AppendPacked(row_text, std::string_view(reinterpret_cast<const char*>(value), length));
    }
    // Only whole rows are sent: the one that would overflow opens the next request.
    if (packed.size() + row_text.size() > kMaxPackedBytes) send();
    packed += row_text;
  }
  if (!packed.empty()) send();
}

bool FbBlockExecutor::Execute(ITransaction* transaction, FbInputMessage& input, size_t first,
                              size_t count) {
  // Fewer than two pieces means a statement without inputs, which has nothing to vary from row to
  // row.
  if (pieces_.size() < 2 || !Describe(input.metadata())) return false;
  if (packed_) {
    try {
      ExecutePacked(transaction, input, first, count);
    } catch (const FbException& e) {
      // Raise always throws, so true means that every request ran. Rows of requests before the
      // failed one are not undone here; that is up to whoever holds the transaction.
      connection_.Raise(e);
    }
    return true;
  }
  const size_t rows_per_block = RowsPerBlock();
  if (rows_per_block < 2) return false;
  FbStatus status(connection_.client());
  try {
    for (size_t done = 0; done < count;) {
      // At 51 rows a block, 1,000 rows run as 19 full blocks and one of 31, so two blocks are
      // prepared.
      const size_t rows = std::min(rows_per_block, count - done);
      Prepared& block = PrepareBlock(transaction, rows);
      for (size_t r = 0; r < rows; ++r) {
        const unsigned char* row = input.Fill(first + done + r, transaction);
        for (size_t k = 0; k < fields_.size(); ++k) {
          const Field& f = fields_[k];
          const size_t i = r * fields_.size() + k;
          // Copies the row's declared size, not the slot's: a VARCHAR of 20 moves 22 bytes into a
          // slot of 34, and its length prefix keeps the server from reading the rest.
          const unsigned value_size = f.type == SQL_VARYING ? f.length + 2 : f.length;
          std::memcpy(block.buffer.data() + block.offsets[2 * i], row + f.offset, value_size);
          std::memcpy(block.buffer.data() + block.offsets[2 * i + 1], row + f.null_offset,
                      sizeof(short));
        }
      }
      block.statement->execute(&status, transaction, block.metadata, block.buffer.data(), nullptr,
                               nullptr);
      done += rows;
    }
  } catch (const FbException& e) {
    connection_.Raise(e);
  }
  return true;
}

}  // namespace replicador
