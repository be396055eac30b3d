#pragma once

// A control record's tone made from its description: left = sin and right =
// cos of a phase integrated from a speed profile (forward walks quadrants 0,
// 1, 2, 3), so speed, reversal and scratching are exact; with a code, each
// carrier cycle's amplitude is its bit, a 0 at 40 %.

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace zel::test {

struct TimecodeSignal {
  double sampleRate = 48000.0;
  double carrierHz = 1000.0;
  double amplitude = 0.5;
  std::function<double(double seconds)> speed = [](double) { return 1.0; };
  // The bit of a carrier cycle; empty: every cycle at full amplitude.
  std::function<int(int64_t cycle)> bit = nullptr;
  double phaseCycles = 0.0;  // where the needle sits, in carrier cycles
  double seconds = 0.0;      // signal time rendered so far

  // The next `frames` frames, interleaved.
  std::vector<float> render(int64_t frames) {
    std::vector<float> out(static_cast<size_t>(2 * frames));
    for (int64_t f = 0; f < frames; ++f) {
      const double angle = 2.0 * std::numbers::pi * phaseCycles;
      double level = amplitude;
      if (bit && bit(static_cast<int64_t>(std::floor(phaseCycles))) == 0) level *= 0.4;
      out[2 * f] = static_cast<float>(level * std::sin(angle));
      out[2 * f + 1] = static_cast<float>(level * std::cos(angle));
      phaseCycles += speed(seconds) * carrierHz / sampleRate;
      seconds += 1.0 / sampleRate;
    }
    return out;
  }
  std::vector<float> renderSeconds(double duration) {
    return render(static_cast<int64_t>(std::llround(duration * sampleRate)));
  }
};

// The bits of a record's code: the register walks from the seed, shifted left
// with the parity of its tapped bits coming in; a cycle's bit is the lowest
// bit of the register at that position.
inline std::vector<int> codeBits(int bits, uint32_t taps, uint32_t seed, int length) {
  std::vector<int> out;
  uint32_t value = seed;
  for (int i = 0; i < length; ++i) {
    out.push_back(static_cast<int>(value & 1u));
    const uint32_t feedback = static_cast<uint32_t>(__builtin_parity(value & taps));
    value = ((value << 1) | feedback) & ((1u << bits) - 1u);
  }
  return out;
}

// Dust pops laid over interleaved stereo: one every `everySeconds`, at a
// random point of its stretch, each a click of its own height (up to `level`),
// sign and direction in the groove (how it splits between the channels),
// dying away in 0.05 to 0.3 ms. From a fixed seed.
inline void addPops(std::vector<float>& frames, double sampleRate, double everySeconds,
                    double level, uint32_t seed = 7) {
  const auto total = static_cast<int64_t>(frames.size() / 2);
  const auto every = static_cast<int64_t>(std::llround(everySeconds * sampleRate));
  const auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0;
  };
  for (int64_t start = 0; every > 0 && start + every <= total; start += every) {
    const int64_t at = start + static_cast<int64_t>(uniform() * static_cast<double>(every - 1));
    const double height = level * (0.5 + 0.5 * uniform()) * (uniform() < 0.5 ? -1.0 : 1.0);
    const double angle = 2.0 * std::numbers::pi * uniform();
    const double decayFrames = (0.00005 + 0.00025 * uniform()) * sampleRate;
    for (int64_t f = at; f < total && f < at + static_cast<int64_t>(8 * decayFrames); ++f) {
      const double click = height * std::exp(-static_cast<double>(f - at) / decayFrames);
      frames[2 * f] += static_cast<float>(click * std::cos(angle));
      frames[2 * f + 1] += static_cast<float>(click * std::sin(angle));
    }
  }
}

inline std::vector<float> silence(int64_t frames) {
  return std::vector<float>(static_cast<size_t>(2 * frames), 0.0f);
}

}  // namespace zel::test
