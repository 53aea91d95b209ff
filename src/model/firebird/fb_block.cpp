#include "model/firebird/fb_block.h"

#include <cstring>

namespace replicador {

using namespace Firebird;

namespace {

const char* CharsetName(unsigned id) {
  switch (id) {
    case 0: return "NONE";
    case 1: return "OCTETS";
    case 2: return "ASCII";
    case 3: return "UNICODE_FSS";
    case 4: return "UTF8";
    case 21: return "ISO8859_1";
    case 45: return "DOS850";
    case 51: return "WIN1250";
    case 52: return "WIN1251";
    case 53: return "WIN1252";
    default: return nullptr;
  }
}

unsigned BytesPerChar(unsigned charset) { return charset == 4 ? 4 : charset == 3 ? 3 : 1; }

std::string Numeric(const char* plain, int digits, int scale) {
  if (scale == 0) return plain;
  return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(-scale) + ")";
}

}  // namespace

std::string SqlTypeDeclaration(unsigned type, unsigned length, int scale, unsigned sub_type,
                               unsigned charset) {
  switch (type) {
    case SQL_VARYING:
    case SQL_TEXT: {
      const char* name = CharsetName(charset);
      if (!name) return {};
      // Every character takes at least one byte, so as many characters as bytes always fit.
      const unsigned chars = std::max(1u, length);
      if (chars * BytesPerChar(charset) > 32765) return {};
      return std::string(type == SQL_TEXT ? "CHAR(" : "VARCHAR(") + std::to_string(chars) +
             ") CHARACTER SET " + name;
    }
    case SQL_SHORT: return Numeric("SMALLINT", 4, scale);
    case SQL_LONG: return Numeric("INTEGER", 9, scale);
    case SQL_INT64: return Numeric("BIGINT", 18, scale);
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE: return "DOUBLE PRECISION";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_BOOLEAN: return "BOOLEAN";
    case SQL_BLOB: {
      std::string text = "BLOB SUB_TYPE " + std::to_string(static_cast<int>(sub_type));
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

FbBlockExecutor::FbBlockExecutor(FbConnection& connection, std::vector<std::string> pieces)
    : connection_(connection), pieces_(std::move(pieces)) {}

FbBlockExecutor::~FbBlockExecutor() { Release(); }

void FbBlockExecutor::Release() noexcept {
  if (metadata_) metadata_->release();
  metadata_ = nullptr;
  if (statement_) statement_->release();
  statement_ = nullptr;
  prepared_rows_ = 0;
}

bool FbBlockExecutor::Describe(IMessageMetadata* row_metadata) {
  FbStatus status(connection_.client());
  const unsigned count = row_metadata->getCount(&status);
  std::vector<Field> fields;
  std::vector<std::string> declarations;
  for (unsigned i = 0; i < count; ++i) {
    Field f{row_metadata->getType(&status, i),
            row_metadata->getLength(&status, i),
            static_cast<unsigned>(row_metadata->getSubType(&status, i)),
            row_metadata->getCharSet(&status, i),
            row_metadata->getOffset(&status, i),
            row_metadata->getNullOffset(&status, i),
            row_metadata->getScale(&status, i)};
    std::string declaration = SqlTypeDeclaration(f.type, f.length, f.scale, f.sub_type, f.charset);
    if (declaration.empty()) return false;
    fields.push_back(f);
    declarations.push_back(std::move(declaration));
  }
  const unsigned row_length = row_metadata->getMessageLength(&status);
  if (fields.size() != fields_.size() || declarations != declarations_) Release();
  fields_ = std::move(fields);
  declarations_ = std::move(declarations);
  row_length_ = row_length;
  return true;
}

std::string FbBlockExecutor::BlockText(size_t rows) const {
  std::string text = "EXECUTE BLOCK (";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < declarations_.size(); ++k) {
      if (r || k) text += ", ";
      text += "P" + std::to_string(r) + "_" + std::to_string(k) + " " + declarations_[k] + " = ?";
    }
  }
  text += ") AS BEGIN\n";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < pieces_.size(); ++k) {
      if (k) text += ":P" + std::to_string(r) + "_" + std::to_string(k - 1);
      text += pieces_[k];
    }
    text += ";\n";
  }
  text += "END";
  return text;
}

void FbBlockExecutor::PrepareBlock(ITransaction* transaction, size_t rows) {
  if (statement_ && prepared_rows_ == rows) return;
  Release();
  FbStatus status(connection_.client());
  const std::string text = BlockText(rows);
  statement_ = connection_.attachment()->prepare(&status, transaction, 0, text.c_str(),
                                                 SQL_DIALECT_V6, 0);
  // The block's message repeats the row message's fields, so values are copied slot by slot.
  IMessageMetadata* described = statement_->getInputMetadata(&status);
  IMetadataBuilder* builder = described->getBuilder(&status);
  described->release();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < fields_.size(); ++k) {
      const unsigned i = static_cast<unsigned>(r * fields_.size() + k);
      const Field& f = fields_[k];
      builder->setType(&status, i, f.type);
      builder->setLength(&status, i, f.length);
      builder->setScale(&status, i, f.scale);
      builder->setSubType(&status, i, static_cast<int>(f.sub_type));
      builder->setCharSet(&status, i, f.charset);
    }
  }
  metadata_ = builder->getMetadata(&status);
  builder->release();
  offsets_.clear();
  const unsigned total = metadata_->getCount(&status);
  for (unsigned i = 0; i < total; ++i) {
    offsets_.push_back(metadata_->getOffset(&status, i));
    offsets_.push_back(metadata_->getNullOffset(&status, i));
  }
  buffer_.assign(metadata_->getMessageLength(&status), 0);
  prepared_rows_ = rows;
}

bool FbBlockExecutor::Execute(ITransaction* transaction, FbInputMessage& input, size_t first,
                              size_t count) {
  if (pieces_.size() < 2 || !Describe(input.metadata())) return false;
  size_t rows_per_block = std::min(kRowsPerBlock, kMaxBlockMessage / std::max(1u, row_length_));
  if (rows_per_block < 2) return false;
  FbStatus status(connection_.client());
  try {
    for (size_t done = 0; done < count;) {
      const size_t rows = std::min(rows_per_block, count - done);
      PrepareBlock(transaction, rows);
      for (size_t r = 0; r < rows; ++r) {
        const unsigned char* row = input.Fill(first + done + r, transaction);
        for (size_t k = 0; k < fields_.size(); ++k) {
          const Field& f = fields_[k];
          const size_t i = r * fields_.size() + k;
          const unsigned value_size = f.type == SQL_VARYING ? f.length + 2 : f.length;
          std::memcpy(buffer_.data() + offsets_[2 * i], row + f.offset, value_size);
          std::memcpy(buffer_.data() + offsets_[2 * i + 1], row + f.null_offset, sizeof(short));
        }
      }
      statement_->execute(&status, transaction, metadata_, buffer_.data(), nullptr, nullptr);
      done += rows;
    }
  } catch (const FbException& e) {
    connection_.Raise(e);
  }
  return true;
}

}  // namespace replicador
