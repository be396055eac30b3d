#pragma once

// How long the device's render callbacks take: the worst since start and the
// worst within the last full second of audio. The audio thread records; any
// thread reads the two published values.

#include <atomic>
#include <cstdint>

namespace zel {

class CallbackStatistics {
 public:
  // Main thread, device stopped.
  void reset() {
    worstMs_.store(0.0, std::memory_order_relaxed);
    recentWorstMs_.store(0.0, std::memory_order_relaxed);
    windowMaxMs_ = 0.0;
    windowFrames_ = 0;
  }

  // Audio thread. One callback of `frames` frames took `ms`; a window closes
  // after one second of frames at `sampleRate` (never when the rate is not
  // above 0). Real-time safe.
  void record(double ms, uint32_t frames, double sampleRate) {
    if (ms > worstMs_.load(std::memory_order_relaxed))
      worstMs_.store(ms, std::memory_order_relaxed);
    if (ms > windowMaxMs_) windowMaxMs_ = ms;
    windowFrames_ += frames;
    if (sampleRate > 0.0 && static_cast<double>(windowFrames_) >= sampleRate) {
      recentWorstMs_.store(windowMaxMs_, std::memory_order_relaxed);
      windowMaxMs_ = 0.0;
      windowFrames_ = 0;
    }
  }

  // Any thread.
  double worstMs() const { return worstMs_.load(std::memory_order_relaxed); }
  double recentWorstMs() const { return recentWorstMs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> worstMs_{0.0};
  std::atomic<double> recentWorstMs_{0.0};
  double windowMaxMs_ = 0.0;  // audio thread only
  uint64_t windowFrames_ = 0;
};

}  // namespace zel
