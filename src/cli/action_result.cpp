#include "cli/action_result.h"

#include <exception>

#include "common/error.h"

namespace replicador::cli {

bool WaitForAction(const TAcao& acao, std::string& error) {
  try {
    acao.get();
    return true;
  } catch (const EAbort&) {
    return true;  // stopped at the run lock of another cycle: nothing to report
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return false;
}

}  // namespace replicador::cli
