#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace replicador {

// The one exception type of the system. It carries the message text as the operator or the
// server wrote it; callers that report errors prefix it ("ERROR: ", "Erro: ") themselves.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// What a database error means for its caller, so that nobody has to match message texts.
enum class DbErrorKind {
  ConnectionLost,  // the attachment is gone (network, server shut down, no answer in time)
  Constraint,      // a key, foreign key, check or not-null rule rejected a row
  LockConflict,    // another transaction holds the row (update conflict, deadlock, lock time-out)
  Other
};

// An error raised by the Firebird client or server: the server's text on one line, its first
// error code, its kind and the statement that failed (as sent, with parameter markers, never
// with the values bound to them; empty when the error did not come from a statement).
class DbError : public Error {
 public:
  DbError(const std::string& message, intptr_t code, DbErrorKind kind, std::string statement = {},
          std::vector<intptr_t> codes = {}, int os_error = 0)
      : Error(message),
        code_(code),
        kind_(kind),
        statement_(std::move(statement)),
        codes_(std::move(codes)),
        os_error_(os_error) {}
  intptr_t code() const { return code_; }
  // Every error code of the server's answer, in order (the first is code()).
  const std::vector<intptr_t>& codes() const { return codes_; }
  // The operating system's error number the client reported (errno), 0 when none.
  int os_error() const { return os_error_; }
  DbErrorKind kind() const { return kind_; }
  // The attachment is gone: it must be opened again.
  bool connection_lost() const { return kind_ == DbErrorKind::ConnectionLost; }
  const std::string& statement() const { return statement_; }

 private:
  intptr_t code_;
  DbErrorKind kind_;
  std::string statement_;
  std::vector<intptr_t> codes_;
  int os_error_;
};

// The kind of any exception: DbErrorKind::Other for everything that is not a database error.
inline DbErrorKind KindOf(const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  return db ? db->kind() : DbErrorKind::Other;
}

}  // namespace replicador

namespace replicador {

// Ends the current operation silently: no handler reports it to the operator (a cycle that
// finds the run lock held stops this way).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace replicador
