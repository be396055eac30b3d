#pragma once

// A monotonic clock that a test moves by hand and that other threads (a
// serial queue's timers) may read at the same time.

#include <atomic>
#include <chrono>

#include "platform/dispatch/MainThreadQueue.h"

namespace zel::test {

class SharedClock {
 public:
  explicit SharedClock(std::chrono::steady_clock::duration start = std::chrono::seconds(100))
      : ticks_(start.count()) {}

  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_.load()));
  }
  void advance(std::chrono::steady_clock::duration step) { ticks_ += step.count(); }
  platform::SteadyClock function() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_;
};

}  // namespace zel::test
