/*
 * Keeps idle attachments for reuse while at least one keeper is registered. Park stores an
 * attachment, Take hands out one with the same key that still answers a ping, and the last Release
 * detaches whatever is left. The mutex guards the list and the keeper count and is let go before
 * pinging or detaching, so a slow server does not hold up other threads.
 */
#include "model/firebird/fb_attachment_pool.h"

#include <algorithm>

#include "model/firebird/fb_client.h"

namespace replicador {
namespace {

using namespace Firebird;

// A parked attachment the server still answers on.
bool Alive(const FbAttachmentPool::Parked& parked) {
  FbStatus status(*parked.client);
  const FbAwait wait(parked.watch, parked.connect_timeout);
  try {
    parked.attachment->ping(&status);
    return true;
  } catch (const FbException&) {
    return false;
  }
}

void Detach(FbAttachmentPool::Parked& parked) noexcept {
  FbStatus status(*parked.client);
  {
    const FbAwait wait(parked.watch, parked.connect_timeout);
    try {
      // The server refuses to detach an attachment with a transaction open.
      if (parked.reading) parked.reading->rollback(&status);
      // A successful rollback gives up the interface; cleared here so that a failing detach does
      // not release it a second time.
      parked.reading = nullptr;
      parked.attachment->detach(&status);
    } catch (const FbException&) {
      if (parked.reading) parked.reading->release();
      parked.attachment->release();
    }
  }
  // Comes after the block above has ended, because the wait in it still uses this watch.
  FbWatchdog::Get().Unwatch(parked.watch);
}

}  // namespace

FbAttachmentPool& FbAttachmentPool::Get() {
  static FbAttachmentPool pool;
  return pool;
}

std::optional<FbAttachmentPool::Parked> FbAttachmentPool::Take(const std::string& key) {
  while (true) {
    std::optional<Parked> found;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(parked_.begin(), parked_.end(),
                                   [&](const Parked& p) { return p.key == key; });
      if (it == parked_.end()) return std::nullopt;
      // Taken off the list under the lock, so two threads cannot get the same attachment.
      found = std::move(*it);
      parked_.erase(it);
    }
    if (Alive(*found)) return found;
    // The server or the network dropped it meanwhile: give it up and look for another.
    Detach(*found);
  }
}

bool FbAttachmentPool::Park(Parked parked) {
  std::lock_guard lock(mutex_);
  // Without a keeper no Release would come to detach it.
  if (keepers_ == 0) return false;
  parked_.push_back(std::move(parked));
  return true;
}

bool FbAttachmentPool::Keeping() {
  std::lock_guard lock(mutex_);
  return keepers_ > 0;
}

void FbAttachmentPool::Keep() {
  std::lock_guard lock(mutex_);
  ++keepers_;
}

void FbAttachmentPool::Release() {
  std::vector<Parked> parked;
  {
    std::lock_guard lock(mutex_);
    // With two keepers the first Release goes from 2 to 1 and leaves the list alone; the second
    // empties it.
    if (--keepers_ > 0) return;
    parked.swap(parked_);
  }
  DetachAll(std::move(parked));
}

void FbAttachmentPool::DetachAll(std::vector<Parked> parked) noexcept {
  for (Parked& p : parked) Detach(p);
}

}  // namespace replicador
