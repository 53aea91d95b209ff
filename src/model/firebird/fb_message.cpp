/*
 * Moves rows between Firebird message buffers and Value objects. For reading, the output
 * constructor adjusts the described metadata and records where each column lies, and ReadRow
 * decodes whatever row the buffer then holds. For writing, the input constructor scans a batch of
 * parameter rows to settle one type and width per parameter, and Fill encodes one row at a time
 * into a single reused buffer. BLOB and array values travel in the message as ids, their content
 * moving through separate calls in the caller's transaction.
 */
#include "model/firebird/fb_message.h"

#include <algorithm>
#include <cstring>

#include "common/sql_text.h"

namespace replicador {
namespace {

using namespace Firebird;

// In bytes: a Text value of 32765 still fits a VARCHAR, one of 32766 goes to a new BLOB if the
// parameter is described as one.
constexpr unsigned kMaxVarchar = 32765;
constexpr unsigned kOctets = 1;

// Used to turn a length in bytes into characters and back: 40 bytes of UTF8 hold 10 characters.
unsigned BytesPerChar(int charset) {
  switch (charset) {
    case 4:  // UTF8
      return 4;
    case 3:  // UNICODE_FSS
      return 3;
    default:
      return 1;
  }
}

// Copies byte by byte, so p needs no alignment for T; message slots are plain positions in a byte
// buffer.
template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The message type that carries a Value of this kind.
unsigned TypeFor(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Integer:
      return SQL_INT64;
    case Value::Kind::Float:
      return SQL_DOUBLE;
    case Value::Kind::Boolean:
      return SQL_BOOLEAN;
    case Value::Kind::Date:
      return SQL_TYPE_DATE;
    case Value::Kind::Time:
      return SQL_TYPE_TIME;
    case Value::Kind::Timestamp:
      return SQL_TIMESTAMP;
    // Text and both blob kinds land here. The input constructor has already set aside nulls and
    // unmixed arrays before it asks.
    default:
      return SQL_VARYING;
  }
}

// Slot width in bytes of the fixed-size types; a timestamp is a 4-byte date plus a 4-byte time,
// and the default serves either half alone. VARYING is not asked here, since its width comes from
// the data.
unsigned LengthFor(unsigned type) {
  switch (type) {
    case SQL_INT64:
    case SQL_DOUBLE:
    case SQL_TIMESTAMP:
    case SQL_BLOB:
      return 8;
    case SQL_BOOLEAN:
      return 1;
    default:
      return 4;
  }
}

}  // namespace

// Collects the whole content in memory, in a loop that ends on the no-data result. An empty BLOB
// gives an empty string.
std::string ReadBlob(FbConnection& connection, ITransaction* transaction, ISC_QUAD id) {
  FbStatus status(connection.client());
  IBlob* blob = nullptr;
  std::string content;
  try {
    blob = connection.attachment()->openBlob(&status, transaction, &id, 0, nullptr);
    char chunk[32768];
    for (;;) {
      unsigned length = 0;
      const int result = blob->getSegment(&status, sizeof chunk, chunk, &length);
      if (result == IStatus::RESULT_NO_DATA) break;
      // A segment larger than the chunk arrives in pieces under a different result code; appending
      // by returned length joins pieces and whole segments alike.
      content.append(chunk, length);
    }
    blob->close(&status);
  } catch (const FbException& e) {
    // A successful close frees the interface itself, so only the failure path releases it, and
    // must do so before Raise, which does not return.
    if (blob) blob->release();
    connection.Raise(e);
  }
  return content;
}

// Works in two passes: the first changes types and lengths in the builder, the second reads
// offsets from the finished metadata, because a wider column shifts the ones after it.
FbOutputMessage::FbOutputMessage(FbConnection& connection, IMessageMetadata* described)
    : connection_(connection) {
  FbStatus status(connection.client());
  IMetadataBuilder* builder = nullptr;
  try {
    const unsigned count = described->getCount(&status);
    builder = described->getBuilder(&status);
    const int target_charset = connection.charset_id();
    std::vector<unsigned> charsets(count, 0);  // as described: the builder may reset it
    for (unsigned i = 0; i < count; ++i) {
      const unsigned type = described->getType(&status, i);
      names_.push_back(TrimRight(described->getAlias(&status, i)));
      if (type == SQL_TEXT || type == SQL_VARYING) {
        const int charset = static_cast<int>(described->getCharSet(&status, i));
        charsets[i] = static_cast<unsigned>(charset);
        unsigned length = described->getLength(&status, i);
        // CHAR arrives as VARCHAR: the value keeps its blanks up to the declared width but not
        // the byte padding of a multi-byte character set.
        builder->setType(&status, i, SQL_VARYING);
        // Sets 0 (NONE) and 1 (OCTETS) are left alone, as is everything when the attachment's set
        // is unknown (-1). Otherwise the width is recomputed for the same number of characters: a
        // 10-byte column in a one-byte set read as UTF8 becomes 10 / 1 * 4 = 40 bytes, and without
        // that room converted text could overflow its slot.
        if (target_charset >= 0 && charset > 1 && charset != target_charset) {
          length = length / BytesPerChar(charset) * BytesPerChar(target_charset);
          builder->setCharSet(&status, i, static_cast<unsigned>(target_charset));
        }
        builder->setLength(&status, i, length);
      }
    }
    metadata_ = builder->getMetadata(&status);
    builder->release();
    // Cleared so that a failure further down does not release the builder a second time.
    builder = nullptr;
    buffer_.resize(metadata_->getMessageLength(&status));
    for (unsigned i = 0; i < count; ++i) {
      columns_.push_back({metadata_->getType(&status, i), metadata_->getOffset(&status, i),
                          metadata_->getNullOffset(&status, i), metadata_->getLength(&status, i),
                          static_cast<unsigned>(metadata_->getSubType(&status, i)), charsets[i],
                          metadata_->getScale(&status, i),
                          TrimRight(metadata_->getRelation(&status, i)),
                          TrimRight(metadata_->getField(&status, i)), std::nullopt});
    }
  } catch (const FbException& e) {
    if (builder) builder->release();
    // The destructor does not run for a constructor that throws, so the metadata has to be
    // released here.
    if (metadata_) metadata_->release();
    metadata_ = nullptr;
    connection.Raise(e);
  }
}

FbOutputMessage::~FbOutputMessage() {
  if (metadata_) metadata_->release();
}

// Decodes the row now in the buffer, which must have been fetched beforehand. The transaction
// serves BLOB and array columns, whose content is read from the server at this point. Each column
// adds exactly one Value, so positions in the row match the columns.
void FbOutputMessage::ReadRow(ITransaction* transaction, std::vector<Value>& row) {
  row.clear();
  row.reserve(columns_.size());
  const unsigned char* buf = buffer_.data();
  for (Column& c : columns_) {
    if (Load<short>(buf + c.null_offset)) {
      row.emplace_back();
      continue;
    }
    const unsigned char* p = buf + c.offset;
    switch (c.type) {
      case SQL_VARYING: {
        // A VARYING slot starts with a two-byte length: for length 5 the text occupies bytes 2 to
        // 6, and whatever follows is left over.
        std::string bytes(reinterpret_cast<const char*>(p + 2), Load<uint16_t>(p));
        // OCTETS text is bytes, not characters: it must go back as bytes, never as text in the
        // attachment's character set (where 0x80-0xFF alone are malformed).
        row.push_back(c.charset == kOctets ? Value::Blob(std::move(bytes))
                                           : Value::Text(std::move(bytes)));
        break;
      }
      case SQL_TEXT:
        row.push_back(Value::Text(std::string(reinterpret_cast<const char*>(p), c.length)));
        break;
      case SQL_SHORT:
        // The unscaled number goes with its scale: 12345 with scale -2 means 123.45.
        row.push_back(Value::Integer(Load<int16_t>(p), c.scale));
        break;
      case SQL_LONG:
        row.push_back(Value::Integer(Load<int32_t>(p), c.scale));
        break;
      case SQL_INT64:
        row.push_back(Value::Integer(Load<int64_t>(p), c.scale));
        break;
      case SQL_FLOAT:
        row.push_back(Value::Float(Load<float>(p)));
        break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        row.push_back(Value::Float(Load<double>(p)));
        break;
      case SQL_TYPE_DATE:
        row.push_back(Value::Date(Load<ISC_DATE>(p)));
        break;
      case SQL_TYPE_TIME:
        row.push_back(Value::Time(Load<ISC_TIME>(p)));
        break;
      case SQL_TIMESTAMP:
        row.push_back(Value::Timestamp(Load<ISC_DATE>(p), Load<ISC_TIME>(p + sizeof(ISC_DATE))));
        break;
      case SQL_BOOLEAN:
        row.push_back(Value::Boolean(*p != 0));
        break;
      case SQL_BLOB: {
        std::string content = ReadBlob(connection_, transaction, Load<ISC_QUAD>(p));
        // Subtype 1 is text; other subtypes are kept as bytes.
        row.push_back(c.sub_type == 1 ? Value::TextBlob(std::move(content))
                                      : Value::Blob(std::move(content)));
        break;
      }
      case SQL_ARRAY:
        // The shape is looked up at the column's first array that is not null and kept for later
        // rows.
        if (!c.shape) c.shape = LookupArrayShape(connection_, transaction, c.relation, c.field);
        row.push_back(ReadArray(connection_, transaction, Load<ISC_QUAD>(p), *c.shape));
        break;
      default:
        // An unhandled type still yields a null Value, so that later columns keep their positions.
        row.emplace_back();
    }
  }
}

// Rows first to first + count - 1 are scanned so that one message layout fits them all. Fill is
// meant for rows of that range: another row may hold a longer text or a different kind than its
// slot was built for.
FbInputMessage::FbInputMessage(FbConnection& connection, IMessageMetadata* described,
                               const TParams& params, size_t first, size_t count)
    : connection_(connection), params_(params) {
  FbStatus status(connection.client());
  IMetadataBuilder* builder = nullptr;
  try {
    const unsigned n = described->getCount(&status);
    builder = described->getBuilder(&status);
    std::vector<bool> as_text(n, false);
    // Parameters beyond those supplied keep their described type, and Fill sends them as null.
    for (unsigned i = 0; i < n && i < params.Count(); ++i) {
      const unsigned described_type = described->getType(&status, i);
      // The first value that is not null decides the kind; a parameter whose rows disagree
      // travels as text and the server converts it.
      const Value* model = nullptr;
      size_t longest = 0;
      bool mixed = false;
      for (size_t r = first; r < first + count; ++r) {
        const Value& v = params[i].ValueAt(r);
        if (v.IsNull()) continue;
        // Only what travels as text needs its length; numbers and dates have fixed slots (a
        // parameter of mixed kinds is measured below).
        if (v.kind() == Value::Kind::Text || v.kind() == Value::Kind::TextBlob ||
            v.kind() == Value::Kind::Blob)
          longest = std::max(longest, v.bytes().size());
        if (!model) {
          // Integers of different scales count as mixed too, because a slot has a single scale:
          // 150 at scale -2 and 15 at scale -1 cannot share one.
          model = &v;
        } else if (model->kind() != v.kind() ||
                   (v.kind() == Value::Kind::Integer && model->scale() != v.scale())) {
          mixed = true;
        }
      }
      if (!model) continue;  // all nulls: the described type serves
      // Measures again through the text form, since the scan above skipped numbers and dates:
      // -12345 needs 6 bytes.
      if (mixed) {
        for (size_t r = first; r < first + count; ++r)
          longest = std::max(longest, params[i].ValueAt(r).AsString().size());
      }
      if (model->kind() == Value::Kind::Array && !mixed) {
        // Arrays are written through their own calls; the message carries the new array's id.
        if (described_type != SQL_ARRAY)
          throw Error("O parâmetro " + params[i].Name() + " recebe um array mas não é de array");
        continue;
      }
      const Value::Kind kind = mixed ? Value::Kind::Text : model->kind();
      as_text[i] = mixed;
      const bool blob_content = kind == Value::Kind::Blob || kind == Value::Kind::TextBlob ||
                                (kind == Value::Kind::Text && longest > kMaxVarchar);
      if (blob_content && described_type == SQL_BLOB) {
        builder->setLength(&status, i, 8);
        continue;  // keep the BLOB parameter as described; the content is written to a new BLOB
      }
      // Blob content bound to a parameter that is not a BLOB travels as VARYING.
      const unsigned type = TypeFor(blob_content ? Value::Kind::Text : kind);
      builder->setType(&status, i, type);
      if (type == SQL_VARYING) {
        // At least one byte, so a batch of empty strings still gets a real slot; Fill then stores
        // length 0 in it.
        builder->setLength(&status, i, static_cast<unsigned>(std::max<size_t>(longest, 1)));
        const int charset = connection.charset_id();
        const bool binary = kind == Value::Kind::Blob;
        // Bytes are marked OCTETS (1) so that the server does not convert them; text takes the
        // attachment's set, or NONE (0) when that is unknown.
        builder->setCharSet(&status, i,
                            binary         ? 1u
                            : charset >= 0 ? static_cast<unsigned>(charset)
                                           : 0u);
      } else {
        builder->setLength(&status, i, LengthFor(type));
        // The model's scale holds for the whole batch, as differing scales have already become
        // text.
        builder->setScale(&status, i, type == SQL_INT64 ? model->scale() : 0);
      }
    }
    metadata_ = builder->getMetadata(&status);
    builder->release();
    builder = nullptr;
    buffer_.resize(metadata_->getMessageLength(&status));
    // Offsets come from the final metadata, while relation and field come from the description,
    // where WriteArray's column is named.
    for (unsigned i = 0; i < n; ++i) {
      slots_.push_back({metadata_->getType(&status, i), metadata_->getOffset(&status, i),
                        metadata_->getNullOffset(&status, i), metadata_->getLength(&status, i),
                        metadata_->getScale(&status, i), as_text[i],
                        TrimRight(described->getRelation(&status, i)),
                        TrimRight(described->getField(&status, i))});
    }
  } catch (const FbException& e) {
    if (builder) builder->release();
    if (metadata_) metadata_->release();
    metadata_ = nullptr;
    connection.Raise(e);
  }
}

FbInputMessage::~FbInputMessage() {
  if (metadata_) metadata_->release();
}

// Encodes one row and returns the shared buffer, which the next call overwrites, so a row must be
// used before the next is filled. BLOBs and arrays are created on the server along the way, in the
// given transaction.
unsigned char* FbInputMessage::Fill(size_t row, ITransaction* transaction) {
  unsigned char* buf = buffer_.data();
  FbStatus status(connection_.client());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    static const Value kNull;
    const Value& v = i < params_.Count() ? params_[i].ValueAt(row) : kNull;
    // The indicator is written for every slot, as the buffer still holds the previous row; for a
    // null, the old data stays but is ignored.
    Store<short>(buf + s.null_offset, v.IsNull() ? -1 : 0);
    if (v.IsNull()) continue;
    unsigned char* p = buf + s.offset;
    switch (s.type) {
      case SQL_VARYING: {
        const std::string text = s.as_text ? v.AsString()
                                 : v.kind() == Value::Kind::Text || v.kind() == Value::Kind::Blob ||
                                         v.kind() == Value::Kind::TextBlob
                                     ? v.bytes()
                                     : v.AsString();
        // Keeps the copy inside the slot: rows measured by the constructor fit whole, a longer
        // text would be cut.
        const size_t length = std::min<size_t>(text.size(), s.length);
        Store<uint16_t>(p, static_cast<uint16_t>(length));
        std::memcpy(p + 2, text.data(), length);
        break;
      }
      case SQL_INT64:
        // Only the unscaled number is stored; its scale sits in the metadata.
        Store<int64_t>(p, v.number());
        break;
      case SQL_DOUBLE:
        Store<double>(p, v.real());
        break;
      case SQL_BOOLEAN:
        *p = v.AsBoolean() ? 1 : 0;
        break;
      case SQL_TYPE_DATE:
        Store<ISC_DATE>(p, v.days());
        break;
      case SQL_TYPE_TIME:
        Store<ISC_TIME>(p, v.fractions());
        break;
      case SQL_TIMESTAMP:
        Store<ISC_DATE>(p, v.days());
        Store<ISC_TIME>(p + sizeof(ISC_DATE), v.fractions());
        break;
      case SQL_BLOB: {
        ISC_QUAD id{};
        IBlob* blob = nullptr;
        try {
          blob = connection_.attachment()->createBlob(&status, transaction, &id, 0, nullptr);
          const std::string& content = v.kind() == Value::Kind::Blob ||
                                               v.kind() == Value::Kind::TextBlob ||
                                               v.kind() == Value::Kind::Text
                                           ? v.bytes()
                                           : v.AsString();
          // Content of 70000 bytes goes out as segments of 32768, 32768 and 4464. Empty content
          // writes no segment but still creates a BLOB, so it stays distinct from null.
          for (size_t at = 0; at < content.size(); at += 32768) {
            const size_t part = std::min<size_t>(32768, content.size() - at);
            blob->putSegment(&status, static_cast<unsigned>(part), content.data() + at);
          }
          blob->close(&status);
        } catch (const FbException& e) {
          if (blob) blob->release();
          connection_.Raise(e);
        }
        // The id, set by createBlob, enters the message only after the content is written and
        // closed.
        Store<ISC_QUAD>(p, id);
        break;
      }
      case SQL_ARRAY:
        if (v.kind() != Value::Kind::Array)
          throw Error("O parâmetro " + params_[i].Name() + " de array recebeu " + v.AsString());
        Store<ISC_QUAD>(p, WriteArray(connection_, transaction, v, s.relation, s.field));
        break;
      // The indicator set to 0 above is turned back to null, because nothing was written to this
      // slot.
      default:
        // A described type we did not choose (all values of the batch were null).
        Store<short>(buf + s.null_offset, -1);
    }
  }
  return buf;
}

}  // namespace replicador
