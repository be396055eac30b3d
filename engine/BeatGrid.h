#pragma once

// A track's beat grid: maps track time in seconds to fractional beat indices
// and back. Built on a loader or library thread; every lookup is read-only,
// allocation-free and safe on the audio thread.

#include <cstdint>
#include <vector>

namespace zel {

struct Beat {
  double seconds = 0.0;  // from the start of the track
  double bpm = 0.0;      // tempo at this beat
  uint16_t beatInBar = 1;  // 1 = downbeat
};

class BeatGrid {
 public:
  BeatGrid() = default;
  explicit BeatGrid(std::vector<Beat> beats);

  // Mean tempo and constant-tempo flag from the beats.
  void recompute();

  bool empty() const { return beats.empty(); }

  int32_t indexAt(double seconds) const;
  double bpmAt(double seconds) const;
  double beatAt(double seconds) const;
  double timeOfBeat(double beat) const;
  double barPhaseAt(double seconds) const;
  double nearestBeatTime(double seconds) const;
  double nextBeatTime(double seconds) const;

  std::vector<Beat> beats;  // sorted by seconds
  double bpm = 0.0;
  bool constantTempo = true;
  int32_t beatsPerBar = 4;

 private:
  // Seconds per beat used to extrapolate beyond the grid from one beat's tempo.
  static double extrapolatedBeatSeconds(const Beat& beat);
};

}  // namespace zel
