#pragma once

// A track's beat grid: maps track time in seconds to fractional beat indices
// and back. Built on a loader or library thread; every lookup is read-only,
// allocation-free and safe on the audio thread.
//
// A grid made from tempo marks is kept as constant-tempo runs until a deck
// needs it (a large collection would otherwise hold tens of millions of
// beats); `expand` turns it into beats. Both forms answer every lookup alike.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

struct Beat {
  double seconds = 0.0;    // from the start of the track
  double bpm = 0.0;        // tempo at this beat
  uint16_t beatInBar = 1;  // 1 = downbeat
};

// `count` evenly spaced beats at one tempo: beat k lies at start + k * (60 / bpm)
// and its place in the bar counts on from `firstBeatInBar`, wrapping after
// `beatsPerBar`.
struct BeatRun {
  double start = 0.0;
  double bpm = 0.0;
  uint32_t count = 0;
  uint16_t firstBeatInBar = 1;
  uint16_t beatsPerBar = 4;
};

class BeatGrid {
 public:
  BeatGrid() = default;
  explicit BeatGrid(std::vector<Beat> beats);
  // Runs in time order (each run's beats before the next run's) stay compact;
  // other runs are expanded and sorted. Runs without beats, or whose start or
  // tempo is not finite (or the tempo not above 0), are dropped.
  static BeatGrid fromRuns(std::vector<BeatRun> runs);

  // Mean tempo and constant-tempo flag from the beats.
  void recompute();
  // Turns a compact grid into beats (loader thread, before a deck gets it).
  void expand();

  bool empty() const { return beats.empty() && runs_.empty(); }
  bool compact() const { return !runs_.empty(); }
  size_t beatCount() const;

  int32_t indexAt(double seconds) const;
  double bpmAt(double seconds) const;
  double beatAt(double seconds) const;
  double timeOfBeat(double beat) const;
  double barPhaseAt(double seconds) const;
  double nearestBeatTime(double seconds) const;
  double nextBeatTime(double seconds) const;

  std::vector<Beat> beats;  // sorted by seconds; empty while the grid is compact
  double bpm = 0.0;
  bool constantTempo = true;
  int32_t beatsPerBar = 4;

 private:
  struct PlacedRun {
    BeatRun run;
    double beatSeconds = 0.0;
    size_t firstIndex = 0;  // index of the run's first beat in the grid
  };

  Beat beatNumber(size_t index) const;
  int32_t runIndexAt(double seconds) const;
  static Beat runBeat(const PlacedRun& placed, size_t k);
  // Seconds per beat used to extrapolate beyond the grid from one beat's tempo.
  static double extrapolatedBeatSeconds(const Beat& beat);

  std::vector<PlacedRun> runs_;  // the compact form, in time order
};

}  // namespace zel
