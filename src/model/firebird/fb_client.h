#pragma once
#include <firebird/Interface.h>

#include <string>

#include "common/error.h"

namespace replicador {

// The Firebird client library: the linked libfbclient, or one loaded by name (VendorLib).
class FbClient {
 public:
  // Loads (once per name) and returns the client; throws Error when it cannot be loaded.
  static FbClient& Get(const std::string& vendor_lib);

  Firebird::IMaster* master() const { return master_; }
  Firebird::IUtil* util() const { return util_; }
  Firebird::IProvider* provider() const { return provider_; }

  // Turns the status of a failed call into our exception (DbError); `statement` is the text
  // that failed, when the call ran one.
  [[noreturn]] void Raise(const Firebird::FbException& e, const std::string& statement = {}) const;
  std::string Format(Firebird::IStatus* status) const;

 private:
  explicit FbClient(Firebird::IMaster* master);
  Firebird::IMaster* master_;
  Firebird::IUtil* util_;
  Firebird::IProvider* provider_;
};

// Whether this process has attached or created a database through the embedded engine. Such a
// database lives in this process until the client library's teardown at exit closes it.
bool EmbeddedEngineUsed();
void NoteEmbeddedEngineUse();

// A status wrapper for one call sequence; the Firebird status object is released with it.
class FbStatus {
 public:
  explicit FbStatus(const FbClient& client)
      : status_(client.master()->getStatus()), wrapper_(status_) {}
  ~FbStatus() { status_->dispose(); }
  FbStatus(const FbStatus&) = delete;
  FbStatus& operator=(const FbStatus&) = delete;
  Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

 private:
  Firebird::IStatus* status_;
  Firebird::ThrowStatusWrapper wrapper_;
};

}  // namespace replicador
