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

inline std::vector<float> silence(int64_t frames) {
  return std::vector<float>(static_cast<size_t>(2 * frames), 0.0f);
}

}  // namespace zel::test
