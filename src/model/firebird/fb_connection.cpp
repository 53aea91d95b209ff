#include "model/firebird/fb_connection.h"

#include <unistd.h>

#include <algorithm>

#include "common/program_folder.h"
#include "common/sql_text.h"

namespace replicador {
namespace {

using namespace Firebird;

int CharsetId(const std::string& name) {
  static const std::pair<const char*, int> kKnown[] = {
      {"NONE", 0},       {"OCTETS", 1},     {"ASCII", 2},      {"UNICODE_FSS", 3},
      {"UTF8", 4},       {"ISO8859_1", 21}, {"WIN1250", 51},   {"WIN1251", 52},
      {"WIN1252", 53},   {"DOS850", 45}};
  const std::string upper = ToUpper(name);
  for (const auto& [known, id] : kKnown)
    if (upper == known) return id;
  return -1;
}

// Read committed, waiting a bounded time on a locked row instead of forever.
std::vector<unsigned char> TransactionParameters(FbClient& client) {
  FbStatus status(client);
  IXpbBuilder* tpb = client.util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&status, isc_tpb_write);
  tpb->insertTag(&status, isc_tpb_read_committed);
  tpb->insertTag(&status, isc_tpb_rec_version);
  tpb->insertTag(&status, isc_tpb_wait);
  tpb->insertInt(&status, isc_tpb_lock_timeout, 60);
  const unsigned char* buffer = tpb->getBuffer(&status);
  std::vector<unsigned char> bytes(buffer, buffer + tpb->getBufferLength(&status));
  tpb->dispose();
  return bytes;
}

}  // namespace

FbConnection::FbConnection(const TTipsConexao& tips)
    : client_(FbClient::Get(tips.VendorLib)), tips_(tips), charset_id_(CharsetId(tips.CharacterSet)) {}

FbConnection::~FbConnection() { Close(); }

std::string FbConnection::ConnectionString(const TTipsConexao& tips) {
  if (tips.Server.empty()) return tips.Database;
  std::string target = tips.Server;
  if (!tips.Port.empty()) target += "/" + tips.Port;
  return target + ":" + tips.Database;
}

void FbConnection::Open() {
  if (attachment_) return;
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
    if (tips_.Server.empty()) dpb->insertString(&status, isc_dpb_config, "Providers=Engine12");
    const std::string target = ConnectionString(tips_);
    attachment_ = client_.provider()->attachDatabase(&status, target.c_str(),
                                                     dpb->getBufferLength(&status),
                                                     dpb->getBuffer(&status));
    dpb->dispose();
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    client_.Raise(e);
  }
}

void FbConnection::Close() noexcept {
  for (FbResourceHolder* holder : holders_) holder->ReleaseResources();
  if (!attachment_) return;
  FbStatus status(client_);
  if (transaction_) {
    try {
      transaction_->rollback(&status);
    } catch (const FbException&) {
      transaction_->release();
    }
    transaction_ = nullptr;
  }
  try {
    attachment_->detach(&status);
  } catch (const FbException&) {
    attachment_->release();
  }
  attachment_ = nullptr;
}

ITransaction* FbConnection::StartOwnTransaction() {
  EnsureOpen();
  static thread_local std::vector<unsigned char> tpb;
  if (tpb.empty()) tpb = TransactionParameters(client_);
  FbStatus status(client_);
  try {
    return attachment_->startTransaction(&status, static_cast<unsigned>(tpb.size()), tpb.data());
  } catch (const FbException& e) {
    Raise(e);
  }
}

void FbConnection::StartTransaction() {
  if (transaction_) return;
  transaction_ = StartOwnTransaction();
}

void FbConnection::Commit() {
  if (!transaction_) return;
  FbStatus status(client_);
  try {
    transaction_->commit(&status);
    transaction_ = nullptr;
  } catch (const FbException& e) {
    Raise(e);
  }
}

void FbConnection::Rollback() {
  if (!transaction_) return;
  FbStatus status(client_);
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

void FbConnection::Raise(const FbException& e) {
  try {
    client_.Raise(e);
  } catch (const DbError& error) {
    if (error.connection_lost()) {
      for (FbResourceHolder* holder : holders_) holder->ReleaseResources();
      if (transaction_) transaction_->release();
      transaction_ = nullptr;
      if (attachment_) attachment_->release();
      attachment_ = nullptr;
    }
    throw;
  }
}

void FbConnection::Register(FbResourceHolder* holder) { holders_.push_back(holder); }

void FbConnection::Unregister(FbResourceHolder* holder) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

}  // namespace replicador
