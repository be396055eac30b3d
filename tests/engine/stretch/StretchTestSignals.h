#pragma once

// Signals that carry their own truth for the stretcher tests: a stereo sine
// whose frequency is measured back from the output, and a driver that feeds a
// stretcher the way a deck does.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/stretch/ITimeStretcher.h"
#include "engine/stretch/RubberBandStretcher.h"

namespace zel::test {

constexpr double kTestRate = 48000;
constexpr int32_t kTestBlock = 512;

// A continuous stereo sine, read block by block.
class SineSource {
 public:
  SineSource(double frequency, float amplitude = 0.5f)
      : step_(2 * std::numbers::pi * frequency / kTestRate), amplitude_(amplitude) {}

  void read(float* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      const auto v = amplitude_ * static_cast<float>(std::sin(phase_));
      out[2 * i] = out[2 * i + 1] = v;
      phase_ = std::fmod(phase_ + step_, 2 * std::numbers::pi);
    }
  }

 private:
  double step_;
  float amplitude_;
  double phase_ = 0;
};

// Frequency of the left channel from its rising zero crossings, interpolated
// between samples.
inline double measuredFrequency(const std::vector<float>& interleaved) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < interleaved.size() / 2; ++i) {
    const float a = interleaved[2 * (i - 1)], b = interleaved[2 * i];
    if (a < 0 && b >= 0) {
      const double at = double(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * kTestRate / (last - first);
}

inline double rms(const float* interleaved, int32_t frames) {
  double sum = 0;
  for (int32_t i = 0; i < 2 * frames; ++i) sum += double(interleaved[i]) * interleaved[i];
  return frames > 0 ? std::sqrt(sum / (2 * frames)) : 0;
}

// Feeds a stretcher block by block as a deck does: the pre-roll it asks for
// after a reset (the source read on, standing for the audio before the
// position), then setRatio, inputFramesFor, read that much, process. Keeps
// every output frame and the input handed in after the pre-roll; each block
// plays output × ratio of it.
struct StretchRun {
  std::vector<float> output;
  double inputFrames = 0;
  double inputPlayed = 0;
  int32_t quietBlocks = 0;                    // blocks with less than half the sine's level
  double leastLag = 1e300, mostLag = -1e300;  // input handed in beyond the input played

  void run(ITimeStretcher& stretcher, SineSource& source, double ratio, int32_t blocks,
           int32_t blockFrames = kTestBlock) {
    std::vector<float> in;
    std::vector<float> out(2 * static_cast<size_t>(blockFrames));
    for (int32_t b = 0; b < blocks; ++b) {
      stretcher.setRatio(ratio);
      if (const int32_t preRoll = stretcher.preRollFrames(); preRoll > 0) {
        in.resize(2 * static_cast<size_t>(preRoll));
        source.read(in.data(), preRoll);
        stretcher.preRoll(in.data(), preRoll);
      }
      const int32_t need = stretcher.inputFramesFor(blockFrames);
      in.resize(2 * static_cast<size_t>(need));
      source.read(in.data(), need);
      stretcher.process(in.data(), need, out.data(), blockFrames);
      inputFrames += need;
      inputPlayed += blockFrames * ratio;
      output.insert(output.end(), out.begin(), out.end());
      if (rms(out.data(), blockFrames) < 0.5 * 0.5 / std::sqrt(2.0)) ++quietBlocks;
      const double lag = inputFrames - inputPlayed;
      leastLag = std::min(leastLag, lag);
      mostLag = std::max(mostLag, lag);
    }
  }
};

}  // namespace zel::test
