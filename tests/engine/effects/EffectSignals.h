#pragma once

// Signals that carry their own truth for the effect tests: impulses whose
// echoes are found again by their centre, sines whose level is read back at
// their frequency, frame indices that name each frame played back, and a
// runner that feeds a whole signal through an effect block by block as the
// engine does.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::test {

constexpr double kFxRate = 48000.0;
constexpr int32_t kFxBlock = 512;

// Interleaved stereo silence with one frame set.
inline std::vector<float> impulse(int64_t frames, int64_t at, float left, float right) {
  std::vector<float> signal(2 * static_cast<size_t>(frames), 0.0f);
  signal[2 * at] = left;
  signal[2 * at + 1] = right;
  return signal;
}

// Interleaved stereo whose every sample is its own frame index, so each frame
// an effect plays back names the input frame it came from.
inline std::vector<float> frameIndexSignal(int64_t frames) {
  std::vector<float> signal(2 * static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) signal[2 * i] = signal[2 * i + 1] = static_cast<float>(i);
  return signal;
}

inline std::vector<float> sine(double hz, double rate, int64_t frames, float amplitude = 0.5f) {
  std::vector<float> signal(2 * static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const auto v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    signal[2 * i] = signal[2 * i + 1] = v;
  }
  return signal;
}

// Interleaved stereo pink noise (equal energy per octave, as music roughly
// has), the two sides independent, from a fixed seed; about 0.1 RMS x level.
inline std::vector<float> pinkNoise(int64_t frames, float level = 1.0f, uint32_t seed = 1) {
  std::vector<float> signal(2 * static_cast<size_t>(frames));
  double state[2][7] = {};
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double w = (static_cast<double>(seed >> 8) / 16777216.0 * 2.0 - 1.0) * 0.17;
      double* p = state[c];
      p[0] = 0.99886 * p[0] + w * 0.0555179;
      p[1] = 0.99332 * p[1] + w * 0.0750759;
      p[2] = 0.96900 * p[2] + w * 0.1538520;
      p[3] = 0.86650 * p[3] + w * 0.3104856;
      p[4] = 0.55000 * p[4] + w * 0.5329522;
      p[5] = -0.7616 * p[5] - w * 0.0168980;
      const double pink = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + w * 0.5362;
      p[6] = w * 0.115926;
      signal[2 * i + c] = static_cast<float>(pink * 0.11 * level);
    }
  }
  return signal;
}

inline double rms(const std::vector<float>& signal, int64_t from, int64_t to) {
  double sum = 0.0;
  for (int64_t i = 2 * from; i < 2 * to; ++i) sum += static_cast<double>(signal[i]) * signal[i];
  return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

// Feeds `signal` through `step(buffer, frames)` in blocks, in place.
template <typename Step>
std::vector<float> runBlocks(std::vector<float> signal, Step step, int32_t block = kFxBlock) {
  const auto frames = static_cast<int64_t>(signal.size() / 2);
  for (int64_t at = 0; at < frames; at += block) {
    step(signal.data() + 2 * at, static_cast<int32_t>(std::min<int64_t>(block, frames - at)));
  }
  return signal;
}

// The level of the `hz` component of one channel over frames [from, to).
inline double amplitudeAt(const std::vector<float>& signal, int channel, double hz, double rate,
                          int64_t from, int64_t to) {
  double re = 0.0, im = 0.0;
  for (int64_t i = from; i < to; ++i) {
    const double phase = 2 * std::numbers::pi * hz * i / rate;
    re += signal[2 * i + channel] * std::cos(phase);
    im += signal[2 * i + channel] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

inline double decibels(double gain) {
  return 20.0 * std::log10(gain);
}

// One burst of consecutive frames above a threshold: where its weight lies
// (an interpolated impulse keeps its centre) and the sum of its samples.
struct Spike {
  double centre;
  double sum;
};

inline std::vector<Spike> spikes(const std::vector<float>& signal, int channel, float threshold,
                                 int64_t from = 0) {
  std::vector<Spike> found;
  const auto frames = static_cast<int64_t>(signal.size() / 2);
  for (int64_t i = from; i < frames;) {
    if (std::fabs(signal[2 * i + channel]) <= threshold) {
      ++i;
      continue;
    }
    double weighted = 0.0, sum = 0.0;
    for (; i < frames && std::fabs(signal[2 * i + channel]) > threshold; ++i) {
      weighted += static_cast<double>(i) * signal[2 * i + channel];
      sum += signal[2 * i + channel];
    }
    found.push_back({weighted / sum, sum});
  }
  return found;
}

inline bool allFinite(const std::vector<float>& signal) {
  for (float v : signal) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace zel::test
