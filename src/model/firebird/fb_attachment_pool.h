#pragma once
#include <firebird/Interface.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/firebird/fb_watchdog.h"

namespace replicador {

class FbClient;

// Attachments kept open between cycles of a running schedule. Attaching costs more than a
// cycle that has nothing to move (the server opens the database file again when nobody else
// has it open), so while a FbKeepAttachments lives a closed connection leaves its attachment
// here, and the next connection to the same database with the same credentials takes it back
// after a ping proves it alive. Without a keeper nothing is parked and every close detaches.
// Parked attachments hold no statement and no transaction but the connection's reading one
// (read-only, read committed: the server counts it as committed from its start, so it holds
// back no garbage collection), which comes back with the attachment and so spares the next
// cycle's reads the round trips that start and end one. Thread-safe.
class FbAttachmentPool {
 public:
  struct Parked {
    std::string key;
    FbClient* client = nullptr;
    Firebird::IAttachment* attachment = nullptr;
    std::shared_ptr<FbSocketWatch> watch;
    Firebird::ITransaction* reading = nullptr;  // the reading transaction kept with it, if any
    // Seconds its ping and detach may wait: a kept attachment that does not answer as soon as
    // an attach would is no cheaper than a new one.
    int connect_timeout = 0;
  };

  static FbAttachmentPool& Get();

  // A live attachment parked under the key (its watch comes along), or none. The ping that
  // proves it alive, and the detach of one that is not, are bounded by its connect time-out.
  std::optional<Parked> Take(const std::string& key);
  // Keeps the attachment when a keeper is alive; false: the caller detaches it as usual.
  bool Park(Parked parked);
  // Whether a keeper is alive, so that a connection closed now will be parked.
  bool Keeping();

 private:
  friend class FbKeepAttachments;
  void Keep();
  void Release();
  // Detaches and forgets every parked attachment.
  void DetachAll(std::vector<Parked> parked) noexcept;

  std::mutex mutex_;
  int keepers_ = 0;
  std::vector<Parked> parked_;
};

// While one lives (a running schedule), closed attachments are kept for the next cycle; the
// last one to end detaches them all.
class FbKeepAttachments {
 public:
  FbKeepAttachments() { FbAttachmentPool::Get().Keep(); }
  ~FbKeepAttachments() { FbAttachmentPool::Get().Release(); }
  FbKeepAttachments(const FbKeepAttachments&) = delete;
  FbKeepAttachments& operator=(const FbKeepAttachments&) = delete;
};

}  // namespace replicador
