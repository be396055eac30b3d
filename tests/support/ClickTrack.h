#pragma once

// Click tracks for sync tests: a short click on every beat with the matching
// beat grid, and the frames at which rendered clicks start.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/TrackAsset.h"
#include "engine/source/MemorySource.h"

namespace zel::test {

constexpr int kClickFrames = 24;

// The downbeat clicks at `downbeatLevel`, the other beats at half of it; the
// first beat (a downbeat) comes `firstBeatSeconds` into the track.
inline std::unique_ptr<TrackAsset> makeClickTrack(double bpm, double seconds, double sampleRate,
                                                  int32_t trackId, int keyRoot,
                                                  float downbeatLevel,
                                                  double firstBeatSeconds = 0.0) {
  auto asset = std::make_unique<TrackAsset>();
  asset->trackId = trackId;
  const auto frames = static_cast<int64_t>(seconds * sampleRate);
  std::vector<float> samples(2 * static_cast<size_t>(frames), 0.0f);
  std::vector<Beat> beats;
  for (int beat = 0; firstBeatSeconds + beat * 60.0 / bpm < seconds; ++beat) {
    const double time = firstBeatSeconds + beat * 60.0 / bpm;
    beats.push_back({time, bpm, static_cast<uint16_t>(beat % 4 + 1)});
    const auto start = static_cast<int64_t>(std::llround(time * sampleRate));
    const float level = beat % 4 == 0 ? downbeatLevel : downbeatLevel / 2;
    for (int64_t k = start; k < std::min(frames, start + kClickFrames); ++k) {
      samples[2 * k] = samples[2 * k + 1] = level;
    }
  }
  asset->grid = BeatGrid(std::move(beats));
  asset->source = std::make_unique<MemorySource>(std::move(samples), sampleRate);
  asset->keyIndex = static_cast<int8_t>(keyRoot);
  return asset;
}

// Frames from `from` on at which the signal rises through `threshold`.
inline std::vector<int64_t> risingEdges(const std::vector<float>& signal, int64_t from,
                                        float threshold) {
  std::vector<int64_t> found;
  for (int64_t i = std::max<int64_t>(from, 1); i < static_cast<int64_t>(signal.size()); ++i) {
    if (signal[i] > threshold && signal[i - 1] <= threshold) found.push_back(i);
  }
  return found;
}

}  // namespace zel::test
