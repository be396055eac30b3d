#pragma once

// Admits one decode scan at a time in the whole application, strictly in
// arrival order: while anyone waits, the gate passes straight from one scan
// to the next. A scan whose caller is cancelled while it waits leaves the
// queue. Any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zel {

class ScanGate {
 public:
  // The one gate the application's scans share.
  static ScanGate& shared();

  // Waits until the caller holds the gate and returns its scan id; none when
  // `stop` is requested before or while waiting.
  std::optional<uint64_t> acquire(const std::stop_token& stop);
  // Hands the gate to the oldest waiting scan, or frees it. Only the holder's
  // id does anything.
  void release(uint64_t id);
  // Scans queued behind the holder.
  size_t waitingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any handedOn_;
  std::optional<uint64_t> active_;
  std::deque<uint64_t> waiting_;
  uint64_t lastId_ = 0;
};

}  // namespace zel
