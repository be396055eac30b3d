#pragma once

// Lets the main thread take back what a backend's callbacks touch without a
// lock on the callback side: close() bars new entries and waits out the one
// in flight, which never blocks. Entering and leaving are wait-free, so the
// audio thread may use them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zel::platform {

class CallbackGate {
 public:
  // Callback side: false when closed; then the caller touches nothing the
  // gate guards and does not leave.
  bool enter() {
    if ((word_.fetch_add(kInFlight, std::memory_order_acquire) & kClosed) == 0) return true;
    leave();
    return false;
  }
  void leave() { word_.fetch_sub(kInFlight, std::memory_order_release); }

  // Main thread: what the callbacks touch was set up before this.
  void open() { word_.fetch_and(~kClosed, std::memory_order_release); }
  // Main thread: on return no callback is inside, none enters until open(),
  // and everything callbacks did so far happened before.
  void close() {
    word_.fetch_or(kClosed, std::memory_order_acq_rel);
    while (word_.load(std::memory_order_acquire) >= kInFlight)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

 private:
  static constexpr uint32_t kClosed = 1;
  static constexpr uint32_t kInFlight = 2;
  std::atomic<uint32_t> word_{0};
};

}  // namespace zel::platform
