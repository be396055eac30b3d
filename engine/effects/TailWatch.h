#pragma once

// Whether an effect's memory still sounds: any block whose input or output
// rose above the silence level starts the count of silent frames again, and
// the tail lasts while that count stays below the effect's own span. Plain
// value, audio thread.

#include <cstdint>

namespace zel {

struct TailWatch {
  static constexpr float kSilence = 1e-5f;

  uint64_t silentFrames = 0;
  bool ringing = false;

  void reset() {
    silentFrames = 0;
    ringing = false;
  }
  // After a block of `frames` whose loudest input or output sample was `peak`.
  void endBlock(float peak, int32_t frames) {
    if (peak > kSilence) {
      silentFrames = 0;
      ringing = true;
    } else {
      silentFrames += static_cast<uint64_t>(frames);
    }
  }
  bool sounds(double spanFrames) const {
    return ringing && static_cast<double>(silentFrames) < spanFrames;
  }
};

}  // namespace zel
