#include "model/firebird/fb_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/program_folder.h"
#include "common/sql_text.h"
#include "model/firebird/fb_attach_config.h"
#include "model/firebird/fb_attachment_pool.h"
#include "model/motivo_falha_conexao.h"

namespace replicador {
namespace {

using namespace Firebird;

int CharsetId(const std::string& name) {
  static const std::pair<const char*, int> kKnown[] = {
      {"NONE", 0},       {"OCTETS", 1},   {"ASCII", 2},    {"UNICODE_FSS", 3}, {"UTF8", 4},
      {"ISO8859_1", 21}, {"WIN1250", 51}, {"WIN1251", 52}, {"WIN1252", 53},    {"DOS850", 45}};
  const std::string upper = ToUpper(name);
  for (const auto& [known, id] : kKnown)
    if (upper == known) return id;
  return -1;
}

// Read committed, waiting a bounded time on a locked row instead of forever; read-only for the
// connection's reading transaction.
std::vector<unsigned char> TransactionParameters(FbClient& client, bool read_only) {
  FbStatus status(client);
  IXpbBuilder* tpb = client.util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&status, read_only ? isc_tpb_read : isc_tpb_write);
  tpb->insertTag(&status, isc_tpb_read_committed);
  tpb->insertTag(&status, isc_tpb_rec_version);
  tpb->insertTag(&status, isc_tpb_wait);
  tpb->insertInt(&status, isc_tpb_lock_timeout, 60);
  const unsigned char* buffer = tpb->getBuffer(&status);
  std::vector<unsigned char> bytes(buffer, buffer + tpb->getBufferLength(&status));
  tpb->dispose();
  return bytes;
}

// The server's port as a number; 0 when it is given by a service name.
int ServerPort(const std::string& port) {
  if (port.empty()) return 3050;
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  return *end ? 0 : static_cast<int>(number);
}

// The error of a call whose socket the watchdog shut down: the server did not answer in time,
// or the program is stopping and gave the wait up.
DbError CutByWatchdog(const FbSocketWatch& watch, const std::string& target, const DbError& error,
                      const std::string& statement) {
  const std::string message =
      watch.abandoned()
          ? "A conexão com o banco " + target + " foi encerrada: o programa está parando"
          : "O banco " + target + " não respondeu em " + std::to_string(watch.limit()) +
                " segundos; a conexão foi encerrada";
  return DbError(message, error.code(), DbErrorKind::ConnectionLost, statement, error.codes(),
                 error.os_error());
}

}  // namespace

FbConnection::FbConnection(const TTipsConexao& tips)
    : client_(FbClient::Get(tips.VendorLib)),
      tips_(tips),
      charset_id_(CharsetId(tips.CharacterSet)) {}

FbConnection::~FbConnection() { Close(); }

std::string FbConnection::ConnectionString(const TTipsConexao& tips) {
  if (tips.Server.empty()) return tips.Database;
  std::string target = tips.Server;
  if (!tips.Port.empty()) target += "/" + tips.Port;
  return target + ":" + tips.Database;
}

// What makes two connections interchangeable: the database and everything the attach sends.
std::string FbConnection::PoolKey() const {
  return Join(
      {ConnectionString(tips_), tips_.UserName, tips_.Password, tips_.RoleName, tips_.CharacterSet,
       tips_.ProcessName, tips_.VendorLib, std::to_string(ResponseTimeout()), AttachConfig(tips_)},
      std::string(1, '\0'));
}

void FbConnection::Open() {
  if (attachment_) return;
  try {
    OpenAttachment();
    open_failure_.clear();
    lost_reason_.clear();
  } catch (const std::exception& e) {
    open_failure_ = e.what();
    throw;
  }
}

void FbConnection::OpenAttachment() {
  if (FbWatchdog::Get().Abandoning())
    throw DbError("A conexão com o banco " + ConnectionString(tips_) +
                      " não foi aberta: o programa está parando",
                  isc_shutdown, DbErrorKind::ConnectionLost);
  if (std::optional<FbAttachmentPool::Parked> parked = FbAttachmentPool::Get().Take(PoolKey())) {
    attachment_ = parked->attachment;
    watch_ = std::move(parked->watch);
    reading_transaction_ = parked->reading;
    return;
  }
  FbStatus status(client_);
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = client_.util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, tips_.UserName.c_str());
    dpb->insertString(&status, isc_dpb_password, tips_.Password.c_str());
    if (!tips_.RoleName.empty())
      dpb->insertString(&status, isc_dpb_sql_role_name, tips_.RoleName.c_str());
    if (!tips_.CharacterSet.empty())
      dpb->insertString(&status, isc_dpb_lc_ctype, tips_.CharacterSet.c_str());
    // The capture triggers tell the replicator's own writes apart by this name, so it is
    // sent on every attach, embedded ones included (those report nothing otherwise).
    const std::string process = tips_.ProcessName.empty() ? ExecutablePath() : tips_.ProcessName;
    dpb->insertString(&status, isc_dpb_process_name, process.c_str());
    dpb->insertInt(&status, isc_dpb_process_id, static_cast<int>(getpid()));
    if (tips_.ConnectTimeout > 0)
      dpb->insertInt(&status, isc_dpb_connect_timeout, tips_.ConnectTimeout);
    if (tips_.Server.empty()) NoteEmbeddedEngineUse();
    dpb->insertString(&status, isc_dpb_config, AttachConfig(tips_).c_str());
    Attach(dpb->getBuffer(&status), dpb->getBufferLength(&status), &status);
    dpb->dispose();
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    client_.Raise(e);
  } catch (...) {
    if (dpb) dpb->dispose();
    throw;
  }
}

int FbConnection::ResponseTimeout() const {
  if (tips_.Server.empty()) return 0;  // the embedded engine answers in this process
  return std::max(0, tips_.ResponseTimeout);
}

void FbConnection::Attach(const unsigned char* dpb, unsigned length, IStatus* status) {
  const std::string target = ConnectionString(tips_);
  ThrowStatusWrapper wrapper(status);
  if (tips_.Server.empty()) {
    attachment_ = client_.provider()->attachDatabase(&wrapper, target.c_str(), length, dpb);
    return;
  }
  std::pair<int, ino_t> socket{-1, 0};
  {
    // The client bounds only the connect and the first answer by the connect time-out; the
    // watchdog bounds the whole handshake by it.
    const FbSocketFinder finder(std::max(0, tips_.ConnectTimeout), target);
    try {
      attachment_ = client_.provider()->attachDatabase(&wrapper, target.c_str(), length, dpb);
    } catch (const FbException& e) {
      const std::shared_ptr<FbSocketWatch> fired = finder.Fired();
      if (!fired) throw;
      try {
        client_.Raise(e);
      } catch (const DbError& error) {
        throw CutByWatchdog(*fired, target, error, {});
      }
    }
    socket = finder.Find(ServerPort(tips_.Port));
  }
  if (socket.first >= 0)
    watch_ = FbWatchdog::Get().Watch(socket.first, socket.second, ResponseTimeout(), target);
}

void FbConnection::Drop() noexcept {
  {
    // Releasing a transaction still open makes the client library roll it back over the link
    // and wait for the answer without a time-out of its own: an attachment the server killed,
    // or whose link went silent, would hold the caller for ever. A socket the watchdog shut
    // down answers at once (and keeps the limit it was cut at, which its message names).
    const FbAwait wait(watch_ && !watch_->fired() ? watch_ : nullptr, tips_.ConnectTimeout);
    for (FbResourceHolder* holder : holders_) holder->ReleaseResources();
    for (ITransaction** held : {&transaction_, &reading_transaction_}) {
      if (*held) (*held)->release();
      *held = nullptr;
    }
    if (attachment_) attachment_->release();
  }
  attachment_ = nullptr;
  FbWatchdog::Get().Unwatch(watch_);
  watch_.reset();
}

void FbConnection::Close() noexcept {
  for (FbResourceHolder* holder : holders_) holder->ReleaseResources();
  if (!attachment_) return;
  FbStatus status(client_);
  bool clean = true;
  auto end = [&](ITransaction*& held) {
    if (!held) return;
    try {
      held->rollback(&status);
    } catch (const FbException&) {
      held->release();
      clean = false;
    }
    held = nullptr;
  };
  {
    // Undoing a transaction's writes is the server's work, as long as a statement's.
    const FbAwait wait = Await();
    end(transaction_);
  }
  // Only a clean remote attachment is kept, its reading transaction with it: an embedded one
  // costs little to open again and would hold the database file meanwhile.
  if (clean && !tips_.Server.empty() &&
      FbAttachmentPool::Get().Park(
          {PoolKey(), &client_, attachment_, watch_, reading_transaction_, tips_.ConnectTimeout})) {
    attachment_ = nullptr;
    reading_transaction_ = nullptr;
    watch_.reset();
    return;
  }
  {
    // Ending a read-only transaction and detaching cost the server nothing: a server that
    // takes longer than an attach would is gone.
    const FbAwait wait(watch_, tips_.ConnectTimeout);
    end(reading_transaction_);
    try {
      attachment_->detach(&status);
    } catch (const FbException&) {
      attachment_->release();
    }
  }
  attachment_ = nullptr;
  FbWatchdog::Get().Unwatch(watch_);
  watch_.reset();
}

ITransaction* FbConnection::Begin(bool read_only) {
  EnsureOpen();
  static thread_local std::vector<unsigned char> tpb[2];
  std::vector<unsigned char>& parameters = tpb[read_only ? 1 : 0];
  if (parameters.empty()) parameters = TransactionParameters(client_, read_only);
  FbStatus status(client_);
  const FbAwait wait = Await();
  try {
    return attachment_->startTransaction(&status, static_cast<unsigned>(parameters.size()),
                                         parameters.data());
  } catch (const FbException& e) {
    Raise(e);
  }
}

ITransaction* FbConnection::StartOwnTransaction() { return Begin(false); }

ITransaction* FbConnection::ReadingTransaction() {
  if (!reading_transaction_) reading_transaction_ = Begin(true);
  return reading_transaction_;
}

void FbConnection::EndReading() noexcept {
  // A kept attachment takes its reading transaction along to the next cycle instead.
  if (!reading_transaction_ || (!tips_.Server.empty() && FbAttachmentPool::Get().Keeping())) return;
  FbStatus status(client_);
  const FbAwait wait = Await();
  try {
    reading_transaction_->rollback(&status);
    reading_transaction_ = nullptr;
  } catch (const FbException&) {
    Drop();
  }
}

void FbConnection::StartTransaction() {
  if (transaction_) return;
  transaction_ = StartOwnTransaction();
}

void FbConnection::Commit() {
  if (!transaction_) return;
  FbStatus status(client_);
  const FbAwait wait = Await();
  try {
    transaction_->commit(&status);
    transaction_ = nullptr;
  } catch (const FbException& e) {
    Raise(e);
  }
}

int64_t FbConnection::ScalarInOneRequest(const std::string& sql) {
  ITransaction* transaction = transaction_ ? transaction_ : ReadingTransaction();
  FbStatus status(client_);
  const FbAwait wait = Await();
  IMetadataBuilder* builder = nullptr;
  IMessageMetadata* metadata = nullptr;
  auto release = [&]() noexcept {
    if (metadata) metadata->release();
    if (builder) builder->release();
  };
  try {
    builder = client_.master()->getMetadataBuilder(&status, 1);
    builder->setType(&status, 0, SQL_INT64 + 1);
    builder->setLength(&status, 0, sizeof(int64_t));
    builder->setScale(&status, 0, 0);
    metadata = builder->getMetadata(&status);
    std::vector<unsigned char> row(metadata->getMessageLength(&status));
    const unsigned value = metadata->getOffset(&status, 0);
    const unsigned null = metadata->getNullOffset(&status, 0);
    attachment_->execute(&status, transaction, 0, sql.c_str(), SQL_DIALECT_V6, nullptr, nullptr,
                         metadata, row.data());
    release();
    int64_t result = 0;
    short is_null = 0;
    std::memcpy(&is_null, row.data() + null, sizeof is_null);
    if (!is_null) std::memcpy(&result, row.data() + value, sizeof result);
    return result;
  } catch (const FbException& e) {
    release();
    Raise(e, sql);
  }
}

void FbConnection::Rollback() {
  if (!transaction_) return;
  FbStatus status(client_);
  const FbAwait wait = Await();
  try {
    transaction_->rollback(&status);
    transaction_ = nullptr;
  } catch (const FbException& e) {
    // The transaction is gone either way; forget it so the connection stays usable.
    transaction_->release();
    transaction_ = nullptr;
    Raise(e);
  }
}

void FbConnection::Raise(const FbException& e, const std::string& statement) {
  const std::shared_ptr<FbSocketWatch> fired = watch_ && watch_->fired() ? watch_ : nullptr;
  try {
    client_.Raise(e, statement);
  } catch (const DbError& error) {
    if (!error.connection_lost() && !fired) throw;
    Drop();
    if (!fired) {
      lost_reason_ = ExplicarErroDoBanco(error, 0, {});
      throw;
    }
    const DbError cut = CutByWatchdog(*fired, ConnectionString(tips_), error, statement);
    lost_reason_ = cut.what();
    throw cut;
  }
}

void FbConnection::Register(FbResourceHolder* holder) { holders_.push_back(holder); }

void FbConnection::Unregister(FbResourceHolder* holder) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

}  // namespace replicador
