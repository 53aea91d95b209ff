#pragma once
#include <firebird/Interface.h>

#include <string>
#include <vector>

#include "model/firebird/fb_connection.h"
#include "model/firebird/fb_message.h"

namespace replicador {

// Runs one parameterised DML statement for many parameter rows as EXECUTE BLOCK requests of
// up to kRowsPerBlock copies of the statement each. Firebird 3 has no batch interface, and one
// request per row costs a network round trip per row; the blocks have the same effect on the
// rows in a fraction of the round trips.
class FbBlockExecutor {
 public:
  // Leaves room under the server's 256 contexts per request (an UPDATE OR INSERT takes three).
  static constexpr size_t kRowsPerBlock = 80;
  static constexpr size_t kMaxBlockMessage = 60000;

  FbBlockExecutor(FbConnection& connection, std::vector<std::string> pieces);
  ~FbBlockExecutor();
  FbBlockExecutor(const FbBlockExecutor&) = delete;
  FbBlockExecutor& operator=(const FbBlockExecutor&) = delete;

  // Executes rows [first, first + count) described by `input`; returns false, having done
  // nothing, when the values cannot travel in a block (the caller then runs row by row).
  bool Execute(Firebird::ITransaction* transaction, FbInputMessage& input, size_t first,
               size_t count);
  void Release() noexcept;

 private:
  struct Field {
    unsigned type, length, sub_type, charset, offset, null_offset;
    int scale;
  };
  bool Describe(Firebird::IMessageMetadata* row_metadata);
  std::string BlockText(size_t rows) const;
  void PrepareBlock(Firebird::ITransaction* transaction, size_t rows);

  FbConnection& connection_;
  std::vector<std::string> pieces_;
  std::vector<Field> fields_;
  std::vector<std::string> declarations_;
  unsigned row_length_ = 0;

  size_t prepared_rows_ = 0;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IMessageMetadata* metadata_ = nullptr;
  std::vector<unsigned> offsets_;  // per block field: value offset, then null offset
  std::vector<unsigned char> buffer_;
};

// The SQL type of a message field as it is written in a declaration; empty when unknown.
std::string SqlTypeDeclaration(unsigned type, unsigned length, int scale, unsigned sub_type,
                               unsigned charset);

}  // namespace replicador
