#pragma once
#include <firebird/Interface.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/firebird/fb_array.h"
#include "model/firebird/fb_connection.h"
#include "model/interfaces.h"

namespace replicador {

// The output side of a statement: a message described so that the client receives every value
// losslessly (CHAR as VARCHAR, text in the attachment's character set), and the reading of one
// fetched row into Values (BLOB contents included).
class FbOutputMessage {
 public:
  FbOutputMessage(FbConnection& connection, Firebird::IMessageMetadata* described);
  ~FbOutputMessage();
  FbOutputMessage(const FbOutputMessage&) = delete;
  FbOutputMessage& operator=(const FbOutputMessage&) = delete;

  Firebird::IMessageMetadata* metadata() const { return metadata_; }
  unsigned char* buffer() { return buffer_.data(); }
  const std::vector<std::string>& names() const { return names_; }
  // Reads the row in the buffer; BLOBs are read through the transaction.
  void ReadRow(Firebird::ITransaction* transaction, std::vector<Value>& row);

 private:
  struct Column {
    unsigned type, offset, null_offset, length, sub_type, charset;
    int scale;
    std::string relation, field;        // where an array column comes from
    std::optional<FbArrayShape> shape;  // an array column's shape, read on first use
  };
  FbConnection& connection_;
  Firebird::IMessageMetadata* metadata_ = nullptr;
  std::vector<Column> columns_;
  std::vector<std::string> names_;
  std::vector<unsigned char> buffer_;
};

// The input side: a message described from the values to send (the server converts them to
// the parameters' types), filled row by row.
class FbInputMessage {
 public:
  // Describes rows [first, first + count) of the parameters.
  FbInputMessage(FbConnection& connection, Firebird::IMessageMetadata* described,
                 const TParams& params, size_t first, size_t count);
  ~FbInputMessage();
  FbInputMessage(const FbInputMessage&) = delete;
  FbInputMessage& operator=(const FbInputMessage&) = delete;

  Firebird::IMessageMetadata* metadata() const { return metadata_; }
  // Fills the buffer with parameter row `row`; BLOB values are created in the transaction.
  unsigned char* Fill(size_t row, Firebird::ITransaction* transaction);

 private:
  struct Slot {
    unsigned type, offset, null_offset, length;
    int scale;
    bool as_text;                 // values of mixed kinds travel as text
    std::string relation, field;  // an array parameter's column, when the server names it
  };
  FbConnection& connection_;
  const TParams& params_;
  Firebird::IMessageMetadata* metadata_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<unsigned char> buffer_;
};

// A value of type T stored at `at` in a message buffer (which need not be aligned for T).
template <typename T>
T Load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Reads a whole BLOB.
std::string ReadBlob(FbConnection& connection, Firebird::ITransaction* transaction, ISC_QUAD id);

}  // namespace replicador
