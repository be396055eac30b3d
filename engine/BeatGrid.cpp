/*
 * Converts between track time and beat position over a grid held in one of two forms: a sorted
 * list of beats, or constant-tempo runs whose beats are computed on request. The lookups go
 * through beatCount, beatNumber and indexAt, which hide the form in use, so both forms must give
 * the same numbers down to the rounding. A non-empty run list is what marks a grid as compact.
 * Construction fills one form and then calls recompute for the stored tempo figures. Outside the
 * grid, positions run on at the tempo of the nearest end beat.
 */
#include "engine/BeatGrid.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {
constexpr double kMinExtrapolationBpm = 20.0;
constexpr double kMaxExtrapolationBpm = 400.0;
// Within 0.01 BPM, allowing for decimal tempos not being exact in binary.
constexpr double kConstantTempoTolerance = 0.01 + 1e-9;
constexpr uint16_t kDefaultBeatsPerBar = 4;

bool byTime(const Beat& a, const Beat& b) {
  return a.seconds < b.seconds;
}
}  // namespace

// Stable, so that beats of equal time keep the order they were made in and a
// compact grid and its expansion agree even then.
BeatGrid::BeatGrid(std::vector<Beat> sourceBeats) : beats(std::move(sourceBeats)) {
  if (!std::is_sorted(beats.begin(), beats.end(), byTime)) {
    std::stable_sort(beats.begin(), beats.end(), byTime);
  }
  beatsPerBar = 4;
  recompute();
}

BeatGrid BeatGrid::fromRuns(std::vector<BeatRun> runs) {
  BeatGrid grid;
  grid.runs_.reserve(runs.size());
  bool inOrder = true;
  for (BeatRun& run : runs) {
    // Written as a negated comparison so that a NaN tempo is rejected too.
    if (!(run.bpm > 0.0) || !std::isfinite(run.bpm) || !std::isfinite(run.start) ||
        run.count == 0) {
      continue;
    }
    if (run.beatsPerBar == 0) run.beatsPerBar = kDefaultBeatsPerBar;
    if (!grid.runs_.empty()) {
      const PlacedRun& last = grid.runs_.back();
      // Four beats from 0 s at 120 BPM end at 1.5 s, so a next run starting at 1.5 is in order and
      // one at 1.4 is not.
      inOrder = inOrder && runBeat(last, last.run.count - 1).seconds <= run.start;
    }
    // beatCount() is read before the push, so it is the number of beats in the earlier runs and
    // thus this run's first index.
    grid.runs_.push_back({run, 60.0 / run.bpm, grid.beatCount()});
  }
  if (!inOrder) {
    grid.expand();
    return BeatGrid(std::move(grid.beats));
  }
  grid.recompute();
  return grid;
}

// One of the two containers is empty, so running both loops counts each beat once. The results are
// stored, so a direct change to `beats` needs another call.
void BeatGrid::recompute() {
  bpm = 0.0;
  constantTempo = true;
  const size_t n = beatCount();
  if (n == 0) return;
  const double firstBpm = beatNumber(0).bpm;
  double sum = 0.0;
  // Compared with the first beat, not the previous one, so slow drift is caught: 120.00, 120.01,
  // 120.02 is not constant.
  const auto noteTempo = [&](double beatBpm) {
    if (std::fabs(beatBpm - firstBpm) > kConstantTempoTolerance) constantTempo = false;
  };
  for (const Beat& beat : beats) {
    noteTempo(beat.bpm);
    sum += beat.bpm;
  }
  // Beat by beat, so the sum rounds exactly as it does over the expanded beats.
  for (const PlacedRun& placed : runs_) {
    noteTempo(placed.run.bpm);
    for (uint32_t k = 0; k < placed.run.count; ++k) sum += placed.run.bpm;
  }
  bpm = sum / static_cast<double>(n);
}

void BeatGrid::expand() {
  if (runs_.empty()) return;
  std::vector<Beat> made;
  made.reserve(beatCount());
  for (const PlacedRun& placed : runs_) {
    for (uint32_t k = 0; k < placed.run.count; ++k) made.push_back(runBeat(placed, k));
  }
  runs_ = {};
  beats = std::move(made);
}

size_t BeatGrid::beatCount() const {
  if (runs_.empty()) return beats.size();
  return runs_.back().firstIndex + runs_.back().run.count;
}

// Multiplies from the run's start instead of adding step by step, so any beat is reached directly
// and no rounding error builds up. With first place 3 in a bar of 4, k = 2 gives (3 - 1 + 2) % 4 +
// 1 = 1, a downbeat.
Beat BeatGrid::runBeat(const PlacedRun& placed, size_t k) {
  const BeatRun& run = placed.run;
  const auto inBar =
      k == 0 ? run.firstBeatInBar
             : static_cast<uint16_t>((run.firstBeatInBar - 1 + k) % run.beatsPerBar + 1);
  return {run.start + static_cast<double>(k) * placed.beatSeconds, run.bpm, inBar};
}

// The index must be below beatCount(). The first run has firstIndex 0, so the search never stops
// at begin() and stepping back one is valid.
Beat BeatGrid::beatNumber(size_t index) const {
  if (runs_.empty()) return beats[index];
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), index,
                       [](size_t i, const PlacedRun& placed) { return i < placed.firstIndex; });
  const PlacedRun& placed = *(after - 1);
  return runBeat(placed, index - placed.firstIndex);
}

// The run holding the last beat at or before the time, or -1.
int32_t BeatGrid::runIndexAt(double seconds) const {
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), seconds,
                       [](double t, const PlacedRun& placed) { return t < placed.run.start; });
  return static_cast<int32_t>(after - runs_.begin()) - 1;
}

// The clamp keeps a beat to between 0.15 and 3 seconds, so a tempo of 0 cannot divide by zero.
double BeatGrid::extrapolatedBeatSeconds(const Beat& beat) {
  return 60.0 / std::clamp(beat.bpm, kMinExtrapolationBpm, kMaxExtrapolationBpm);
}

// Gives -1 before the first beat and, where beats share a time, the last of them.
int32_t BeatGrid::indexAt(double seconds) const {
  if (runs_.empty()) {
    const auto after =
        std::upper_bound(beats.begin(), beats.end(), seconds,
                         [](double t, const Beat& beat) { return t < beat.seconds; });
    return static_cast<int32_t>(after - beats.begin()) - 1;
  }
  const int32_t r = runIndexAt(seconds);
  if (r < 0) return -1;
  // Beat times within a run rise with k, so the first beat after the time is
  // found by halving over k, each time computed exactly as expand() does.
  const PlacedRun& placed = runs_[static_cast<size_t>(r)];
  // Beat 0 is already known to be at or before the time. For a run of 4 beats from 4.0 s at 120
  // BPM with firstIndex 8, 5.2 s ends with low = 3, giving 8 + 3 - 1 = 10, the beat at 5.0 s.
  size_t low = 1;
  size_t high = placed.run.count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (seconds < runBeat(placed, mid).seconds) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return static_cast<int32_t>(placed.firstIndex + low) - 1;
}

double BeatGrid::bpmAt(double seconds) const {
  if (empty()) return 0.0;
  const int32_t i = indexAt(seconds);
  return beatNumber(i < 0 ? 0 : static_cast<size_t>(i)).bpm;
}

// With the first beats at 1.0 and 1.5 s and 120 BPM, 1.25 s is beat 0.5 and 0 s is beat -2.
double BeatGrid::beatAt(double seconds) const {
  const auto n = static_cast<int32_t>(beatCount());
  if (n == 0) return 0.0;
  const Beat first = beatNumber(0);
  if (seconds < first.seconds) return (seconds - first.seconds) / extrapolatedBeatSeconds(first);
  const int32_t i = indexAt(seconds);
  if (i < n - 1) {
    const Beat here = beatNumber(static_cast<size_t>(i));
    const double span = beatNumber(static_cast<size_t>(i) + 1).seconds - here.seconds;
    if (span <= 0.0) return i;
    return i + (seconds - here.seconds) / span;
  }
  const Beat last = beatNumber(static_cast<size_t>(n) - 1);
  return (n - 1) + (seconds - last.seconds) / extrapolatedBeatSeconds(last);
}

double BeatGrid::timeOfBeat(double beat) const {
  const auto n = static_cast<int32_t>(beatCount());
  if (n == 0) return 0.0;
  if (beat <= 0.0) {
    const Beat first = beatNumber(0);
    return first.seconds + beat * extrapolatedBeatSeconds(first);
  }
  if (beat >= n - 1) {
    const Beat last = beatNumber(static_cast<size_t>(n) - 1);
    return last.seconds + (beat - (n - 1)) * extrapolatedBeatSeconds(last);
  }
  // The beat is above 0 here, so the cast rounds down, and i + 1 is still within the grid.
  const auto i = static_cast<int32_t>(beat);
  const double here = beatNumber(static_cast<size_t>(i)).seconds;
  return here + (beatNumber(static_cast<size_t>(i) + 1).seconds - here) * (beat - i);
}

double BeatGrid::barPhaseAt(double seconds) const {
  if (empty()) return 0.0;
  const double beat = beatAt(seconds);
  // Counted from the reference beat, so that before the first beat and past
  // the last one the bar runs on rather than repeating one beat's phase.
  const int32_t i = std::max(indexAt(seconds), 0);
  const Beat reference = beatNumber(static_cast<size_t>(i));
  double phase = std::fmod((reference.beatInBar - 1.0) + (beat - i), beatsPerBar);
  // fmod keeps the sign of its input: 1.5 beats before a first downbeat gives -1.5, which becomes
  // 2.5 in a bar of 4.
  if (phase < 0.0) phase += beatsPerBar;
  return phase;
}

double BeatGrid::nearestBeatTime(double seconds) const {
  if (empty()) return seconds;
  return timeOfBeat(std::round(beatAt(seconds)));
}

double BeatGrid::nextBeatTime(double seconds) const {
  if (empty()) return seconds;
  // A time exactly on beat 3 gives beat 4, not itself. Floor also holds before the grid, where
  // -1.5 must lead to -1.
  return timeOfBeat(std::floor(beatAt(seconds)) + 1.0);
}

}  // namespace zel
