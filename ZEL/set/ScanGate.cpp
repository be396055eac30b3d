/*
 * Passes ownership by writing an id into `active_` under the mutex: `acquire` takes a free gate or
 * queues its id, and `release` names the next holder before waking all waiters, who each compare
 * ids.
 */
#include "ZEL/set/ScanGate.h"

#include <algorithm>

namespace zel {

ScanGate& ScanGate::shared() {
  static ScanGate gate;
  return gate;
}

std::optional<uint64_t> ScanGate::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return std::nullopt;
  const uint64_t id = ++lastId_;
  if (!active_) {
    active_ = id;
    return id;
  }
  waiting_.push_back(id);
  if (handedOn_.wait(lock, stop, [&] { return active_ == id; })) return id;
  // The wait failed, so this id is still queued; left there, it would later receive a gate nobody
  // releases.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), id));
  return std::nullopt;
}

void ScanGate::release(uint64_t id) {
  std::lock_guard lock(mutex_);
  if (active_ != id) return;
  if (waiting_.empty()) {
    active_.reset();
    return;
  }
  active_ = waiting_.front();
  waiting_.pop_front();
  handedOn_.notify_all();
}

size_t ScanGate::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace zel
