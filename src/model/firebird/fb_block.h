#pragma once
#include <firebird/Interface.h>

#include <string>
#include <vector>

#include "model/firebird/fb_connection.h"
#include "model/firebird/fb_message.h"

namespace replicador {

// Runs one parameterised DML statement for many parameter rows as EXECUTE BLOCK requests of
// up to kRowsPerBlock rows each. Firebird 3 has no batch interface, and one request per row
// costs a network round trip per row; the blocks have the same effect on the rows in a fraction
// of the round trips. The statement stands once in the block, as a sub-procedure that the block
// calls once per row: the server's limit of 256 contexts per request then does not bound the
// rows per request (inline copies of an UPDATE OR INSERT take three contexts each), the text and
// message limits do, and so does the cost of preparing: the server's prepare time grows faster
// than the number of the block's inputs (400 rows of 5 values: 50 ms; 50 rows: 2 ms), so a
// block stays near kMaxBlockInputs inputs, where a write of 1,000 rows and one of 20,000 rows
// both run fastest.
//
// Where every input is text, an integer or fixed-point number, a date or time or a boolean, the
// rows travel packed as text in one string instead, which the block takes apart in a loop that runs
// the statement: its text, and so its prepare, no longer depends on the number of rows (a block of
// 256 one-key deletes took the server about 10 ms to prepare; the packed block takes 1 ms and is
// prepared once), a request carries as many rows as fit 32 KB of text (some 450 rows of four short
// columns, against 64 in a block of 256 inputs: fewer round trips over a distant link), and the
// server runs the statement without a procedure call per row.
class FbBlockExecutor {
 public:
  static constexpr size_t kRowsPerBlock = 500;
  static constexpr size_t kMaxBlockInputs = 256;
  // Under the server's 64 KB limits on a statement's text and on its message.
  static constexpr size_t kMaxBlockMessage = 60000;
  static constexpr size_t kMaxBlockText = 60000;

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
    unsigned slot_length;  // length in the block's message (text rounded up, see Describe)
  };
  // One prepared block for a number of rows.
  struct Prepared {
    size_t rows = 0;
    Firebird::IStatement* statement = nullptr;
    Firebird::IMessageMetadata* metadata = nullptr;
    std::vector<unsigned> offsets;  // per block field: value offset, then null offset
    std::vector<unsigned char> buffer;
  };
  bool Describe(Firebird::IMessageMetadata* row_metadata);
  size_t RowsPerBlock() const;
  std::string Statement(const std::string& prefix) const;
  std::string SubProcedure() const;
  std::string BlockText(size_t rows) const;
  Prepared& PrepareBlock(Firebird::ITransaction* transaction, size_t rows);
  std::string PackedText() const;
  Prepared& PreparePacked(Firebird::ITransaction* transaction);
  void ExecutePacked(Firebird::ITransaction* transaction, FbInputMessage& input, size_t first,
                     size_t count);
  static void ReleasePrepared(Prepared& prepared) noexcept;

  FbConnection& connection_;
  std::vector<std::string> pieces_;
  std::vector<Field> fields_;
  std::vector<std::string> declarations_;
  unsigned slot_row_length_ = 0;
  bool packed_ = false;  // every input travels as text and a row always fits one packed string

  // The full block and the shorter one that ends a call: a call of many rows prepares each
  // once, whatever number of calls follow.
  static constexpr size_t kPreparedKept = 3;
  std::vector<Prepared> prepared_;
};

// The SQL type of a message field as it is written in a declaration; empty when unknown.
std::string SqlTypeDeclaration(unsigned type, unsigned length, int scale, unsigned sub_type,
                               unsigned charset);

}  // namespace replicador
