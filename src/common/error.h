#pragma once
#include <stdexcept>
#include <string>

namespace replicador {

// The one exception type of the system. It carries the message text as the operator or the
// server wrote it; callers that report errors prefix it ("ERROR: ", "Erro: ") themselves.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace replicador

namespace replicador {

// Ends the current operation silently: no handler reports it to the operator (a cycle that
// finds the run lock held stops this way).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace replicador
