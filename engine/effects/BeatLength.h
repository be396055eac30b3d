#pragma once

// The length in beats and the session tempo that every beat-synced effect
// measures itself by. The tempo is taken only above 1 BPM, and 120 stands in
// while none has been. Plain value, audio thread.

#include <algorithm>
#include <cmath>

namespace zel {

struct BeatLength {
  static constexpr double kMinBeats = 0.0625;
  static constexpr double kMaxBeats = 16.0;
  static constexpr double kDefaultTempo = 120.0;

  double lengthBeats = 1.0;
  double tempoBpm = kDefaultTempo;

  void setBeats(double beats) {
    if (!std::isnan(beats)) lengthBeats = std::clamp(beats, kMinBeats, kMaxBeats);
  }
  void setTempo(double bpm) {
    if (bpm > 1.0) tempoBpm = bpm;
  }
  double tempo() const { return tempoBpm > 1.0 ? tempoBpm : kDefaultTempo; }
  double seconds() const { return lengthBeats * 60.0 / tempo(); }
};

}  // namespace zel
