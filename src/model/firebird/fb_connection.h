#pragma once
#include <firebird/Interface.h>

#include <memory>
#include <string>
#include <vector>

#include "model/firebird/fb_client.h"
#include "model/firebird/fb_watchdog.h"
#include "model/tipificacoes.h"

namespace replicador {

// Something that holds server resources of a connection (prepared statements, cursors,
// transactions of its own) and gives them up when the connection closes.
class FbResourceHolder {
 public:
  virtual ~FbResourceHolder() = default;
  virtual void ReleaseResources() noexcept = 0;
};

// One attachment to one database plus the connection's explicit transaction. A connection
// that is closed opens itself again when a statement needs it. Every call that waits for a
// remote server's answer is bounded by the response time-out (see FbSocketWatch): past it the
// attachment is dropped and the call fails as a lost connection. The attach, every step of its
// handshake included, and the detach are bounded by the connect time-out. One thread at a time.
class FbConnection {
 public:
  explicit FbConnection(const TTipsConexao& tips);
  ~FbConnection();
  FbConnection(const FbConnection&) = delete;
  FbConnection& operator=(const FbConnection&) = delete;

  // "host/port:path" for the remote server; the plain path for the embedded engine.
  static std::string ConnectionString(const TTipsConexao& tips);

  void Open();
  void Close() noexcept;
  // Why the last Open failed (empty once one succeeds): a caller that found the connection
  // unconnected can say why without waiting for a second attempt.
  const std::string& OpenFailure() const { return open_failure_; }
  // Why the attachment was given up as lost (the server's words, or that it did not answer in
  // time); empty while it is open and after a clean close.
  const std::string& LostReason() const { return lost_reason_; }
  bool IsOpen() const { return attachment_ != nullptr; }
  void EnsureOpen() {
    if (!attachment_) Open();
  }

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return transaction_ != nullptr; }
  // The explicit transaction, or null when statements run in auto-commit.
  Firebird::ITransaction* transaction() const { return transaction_; }
  // A transaction of the caller's own (auto-commit work); the caller commits or rolls it back.
  Firebird::ITransaction* StartOwnTransaction();
  // The connection's reading transaction (read-only, read committed: the server counts it as
  // committed from its start, so keeping it holds back no garbage collection), started on first
  // use and ended when the connection closes (a parked attachment keeps it) or by EndReading.
  // Not the caller's to end.
  Firebird::ITransaction* ReadingTransaction();
  // Ends the reading transaction now (the next read starts another): over a slow link, a
  // connection likely to be left alone for the rest of the cycle then closes in one request
  // less. Nothing while attachments are kept: a parked attachment keeps it for the next cycle.
  // A failure gives the attachment up, as a lost one.
  void EndReading() noexcept;
  // Runs a statement that returns exactly one row of one integer, prepared and executed in one
  // request (a prepared statement takes a round trip to prepare, one to run and one to fetch),
  // in the connection's transaction, or in its reading transaction outside one. Raises DbError
  // naming the statement.
  int64_t ScalarInOneRequest(const std::string& sql);

  Firebird::IAttachment* attachment() const { return attachment_; }
  // The settings this connection opens with (a second attachment to the same database uses them).
  const TTipsConexao& tips() const { return tips_; }
  FbClient& client() const { return client_; }
  // The character set id of the attachment (lc_ctype), -1 when unknown.
  int charset_id() const { return charset_id_; }

  // Converts a failed call into our exception (DbError, carrying `statement` when given); a
  // lost attachment is closed first, so that the connection reports itself unconnected and
  // opens again on the next statement.
  [[noreturn]] void Raise(const Firebird::FbException& e, const std::string& statement = {});

  // Marks a call that waits for the server's answer (see FbAwait); hold it across the call.
  FbAwait Await() const noexcept { return FbAwait(watch_); }
  // The socket watch of the attachment now open (none for the embedded engine or once closed):
  // another thread may cut the calls under way with it (FbWatchdog::Cut).
  std::shared_ptr<FbSocketWatch> watch() const { return watch_; }
  // The response time-out in effect, in seconds (0: none).
  int ResponseTimeout() const;

  void Register(FbResourceHolder* holder);
  void Unregister(FbResourceHolder* holder);

 private:
  FbClient& client_;
  TTipsConexao tips_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* transaction_ = nullptr;
  Firebird::ITransaction* reading_transaction_ = nullptr;
  int charset_id_ = -1;
  std::vector<FbResourceHolder*> holders_;
  std::shared_ptr<FbSocketWatch> watch_;
  std::string open_failure_;
  std::string lost_reason_;

  void OpenAttachment();
  // A new transaction on the attachment, read-write or read-only (both read committed).
  Firebird::ITransaction* Begin(bool read_only);
  void Attach(const unsigned char* dpb, unsigned length, Firebird::IStatus* status);
  // Connections with equal keys may share a kept attachment (see FbAttachmentPool).
  std::string PoolKey() const;
  // Gives up the attachment without talking to the server (it is gone).
  void Drop() noexcept;
};

}  // namespace replicador
