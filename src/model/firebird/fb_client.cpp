#include "model/firebird/fb_client.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

extern "C" Firebird::IMaster* fb_get_master_interface();

namespace replicador {
namespace {

using namespace Firebird;

DbErrorKind KindOfCode(intptr_t code) {
  switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_connect_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_conn_lost:
    case isc_bad_db_handle:
      return DbErrorKind::ConnectionLost;
    case isc_unique_key_violation:
    case isc_no_dup:
    case isc_foreign_key:
    case isc_check_constraint:
    case isc_not_valid:
    case isc_not_valid_for:
    case isc_not_valid_for_var:
    case isc_primary_key_ref:
    case isc_primary_key_notnull:
      return DbErrorKind::Constraint;
    case isc_lock_conflict:
    case isc_deadlock:
    case isc_update_conflict:
    case isc_lock_timeout:
      return DbErrorKind::LockConflict;
    default:
      return DbErrorKind::Other;
  }
}

std::atomic<bool> g_embedded_used{false};

}  // namespace

bool EmbeddedEngineUsed() { return g_embedded_used.load(); }

void NoteEmbeddedEngineUse() { g_embedded_used.store(true); }

FbClient::FbClient(IMaster* master)
    : master_(master), util_(master->getUtilInterface()), provider_(master->getDispatcher()) {}

FbClient& FbClient::Get(const std::string& vendor_lib) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FbClient>> clients;
  std::lock_guard lock(mutex);
  auto& slot = clients[vendor_lib];
  if (!slot) {
    IMaster* master = nullptr;
    if (vendor_lib.empty()) {
      master = fb_get_master_interface();
    } else {
      void* handle = dlopen(vendor_lib.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) throw Error("Não foi possível carregar " + vendor_lib + ": " + dlerror());
      auto get_master = reinterpret_cast<IMaster* (*)()>(dlsym(handle, "fb_get_master_interface"));
      if (!get_master) throw Error(vendor_lib + " não é uma biblioteca cliente do Firebird");
      master = get_master();
    }
    slot.reset(new FbClient(master));
  }
  return *slot;
}

std::string FbClient::Format(IStatus* status) const {
  char buffer[4096];
  util_->formatStatus(buffer, sizeof buffer, status);
  // The server's message comes as several lines; one line reads better in the pane and log.
  std::string text(buffer);
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void FbClient::Raise(const FbException& e, const std::string& statement) const {
  IStatus* status = e.getStatus();
  const intptr_t* errors = status->getErrors();
  intptr_t code = 0;
  std::vector<intptr_t> codes;
  int os_error = 0;
  DbErrorKind kind = DbErrorKind::Other;
  // Walk the vector: isc_arg_gds codes, strings and numbers until isc_arg_end. A lost
  // connection anywhere in it wins: it decides what the caller must do next. Otherwise the
  // first code that names a kind (a deadlock comes as "lock conflict" after a generic code).
  for (const intptr_t* p = errors; p && *p != isc_arg_end;) {
    const intptr_t arg = *p++;
    const intptr_t value = *p++;
    if (arg == isc_arg_gds) {
      if (!code) code = value;
      codes.push_back(value);
      const DbErrorKind found = KindOfCode(value);
      if (found == DbErrorKind::ConnectionLost ||
          (kind == DbErrorKind::Other && found != DbErrorKind::Other))
        kind = found;
    } else if (arg == isc_arg_cstring) {
      ++p;  // cstring carries a length before the pointer
    } else if (arg == isc_arg_unix && !os_error) {
      os_error = static_cast<int>(value);
    }
  }
  throw DbError(Format(status), code, kind, statement, std::move(codes), os_error);
}

}  // namespace replicador
