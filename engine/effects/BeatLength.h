#pragma once

// The length in beats and the session tempo that every beat-synced effect
// measures itself by. The tempo is taken only above 1 BPM, and 120 stands in
// while none has been. Plain value, audio thread.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel {

// Where the target's beat grid stands at the start of a slice and how fast it
// moves, so beat-synced effects keep their phase on the grid.
struct BeatClock {
  double beat = 0.0;  // at the slice's first frame
  double beatsPerFrame = 0.0;

  double at(int32_t frame) const { return beat + beatsPerFrame * frame; }
};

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

  // Periods of the length per frame, at the tempo or, given a clock, at the
  // grid's pace; with a clock `phase` (0..1 into a period) is also put where
  // the grid stands.
  double periodStep(const BeatClock* clock, double sampleRate, double& phase) const {
    if (clock == nullptr) return 1.0 / seconds() / sampleRate;
    phase = clock->beat / lengthBeats;
    phase -= std::floor(phase);
    return clock->beatsPerFrame / lengthBeats;
  }
};

// A beat-synced effect that waits for its first grid line before it starts:
// armed by a reset, it picks the next multiple of `spacing` beats once a
// clock is known (at once without a clock, or on the line itself).
struct BeatStart {
  static constexpr double kOnTheLine = 1e-3;  // beats

  bool armed = true;
  bool waiting = false;
  double startBeat = 0.0;

  void arm() {
    armed = true;
    waiting = false;
  }
  void begin(const BeatClock* clock, double spacing) {
    if (!armed) return;
    armed = false;
    waiting = clock != nullptr && spacing > 0.0;
    if (!waiting) return;
    startBeat = std::ceil((clock->beat - kOnTheLine) / spacing) * spacing;
  }
  // True while frame `frame` of the slice lies before the start.
  bool before(const BeatClock* clock, int32_t frame) {
    if (!waiting) return false;
    if (clock == nullptr || clock->at(frame) >= startBeat) waiting = false;
    return waiting;
  }
  // Once per slice of `frames`: begins and counts the slice's frames that lie
  // before the start (0 once started), so the effect's loop skips them whole.
  int32_t framesBefore(const BeatClock* clock, double spacing, int32_t frames) {
    begin(clock, spacing);
    int32_t f = 0;
    while (f < frames && before(clock, f)) ++f;
    return f;
  }
};

}  // namespace zel
