#include "engine/BeatGrid.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {
constexpr double kMinExtrapolationBpm = 20.0;
constexpr double kMaxExtrapolationBpm = 400.0;
// Within 0.01 BPM, allowing for decimal tempos not being exact in binary.
constexpr double kConstantTempoTolerance = 0.01 + 1e-9;
}  // namespace

BeatGrid::BeatGrid(std::vector<Beat> sourceBeats) : beats(std::move(sourceBeats)) {
  std::sort(beats.begin(), beats.end(),
            [](const Beat& a, const Beat& b) { return a.seconds < b.seconds; });
  beatsPerBar = 4;
  recompute();
}

void BeatGrid::recompute() {
  bpm = 0.0;
  constantTempo = true;
  if (beats.empty()) return;
  double sum = 0.0;
  for (const Beat& beat : beats) {
    sum += beat.bpm;
    if (std::fabs(beat.bpm - beats.front().bpm) > kConstantTempoTolerance) constantTempo = false;
  }
  bpm = sum / static_cast<double>(beats.size());
}

double BeatGrid::extrapolatedBeatSeconds(const Beat& beat) {
  return 60.0 / std::clamp(beat.bpm, kMinExtrapolationBpm, kMaxExtrapolationBpm);
}

int32_t BeatGrid::indexAt(double seconds) const {
  const auto after = std::upper_bound(beats.begin(), beats.end(), seconds,
                                      [](double t, const Beat& beat) { return t < beat.seconds; });
  return static_cast<int32_t>(after - beats.begin()) - 1;
}

double BeatGrid::bpmAt(double seconds) const {
  if (beats.empty()) return 0.0;
  const int32_t i = indexAt(seconds);
  return i < 0 ? beats.front().bpm : beats[static_cast<size_t>(i)].bpm;
}

double BeatGrid::beatAt(double seconds) const {
  const auto n = static_cast<int32_t>(beats.size());
  if (n == 0) return 0.0;
  const Beat& first = beats.front();
  if (seconds < first.seconds) return (seconds - first.seconds) / extrapolatedBeatSeconds(first);
  const int32_t i = indexAt(seconds);
  if (i < n - 1) {
    const double span = beats[i + 1].seconds - beats[i].seconds;
    if (span <= 0.0) return i;
    return i + (seconds - beats[i].seconds) / span;
  }
  const Beat& last = beats.back();
  return (n - 1) + (seconds - last.seconds) / extrapolatedBeatSeconds(last);
}

double BeatGrid::timeOfBeat(double beat) const {
  const auto n = static_cast<int32_t>(beats.size());
  if (n == 0) return 0.0;
  const Beat& first = beats.front();
  if (beat <= 0.0) return first.seconds + beat * extrapolatedBeatSeconds(first);
  const Beat& last = beats.back();
  if (beat >= n - 1) return last.seconds + (beat - (n - 1)) * extrapolatedBeatSeconds(last);
  const auto i = static_cast<int32_t>(beat);
  return beats[i].seconds + (beats[i + 1].seconds - beats[i].seconds) * (beat - i);
}

double BeatGrid::barPhaseAt(double seconds) const {
  if (beats.empty()) return 0.0;
  const double beat = beatAt(seconds);
  const int32_t i = indexAt(seconds);
  const Beat& reference = i >= 0 ? beats[static_cast<size_t>(i)] : beats.front();
  double phase = std::fmod((reference.beatInBar - 1.0) + (beat - std::floor(beat)), beatsPerBar);
  if (phase < 0.0) phase += beatsPerBar;
  return phase;
}

double BeatGrid::nearestBeatTime(double seconds) const {
  if (beats.empty()) return seconds;
  return timeOfBeat(std::round(beatAt(seconds)));
}

double BeatGrid::nextBeatTime(double seconds) const {
  if (beats.empty()) return seconds;
  return timeOfBeat(std::floor(beatAt(seconds)) + 1.0);
}

}  // namespace zel
