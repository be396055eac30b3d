/*
 * Turns a stereo buffer into its flanged wet signal in place. One sine phase sets both read
 * positions for a frame; the delayed samples are fed back into the ring with the input and then
 * replace it. prepare() must have sized the ring, otherwise process() writes silence.
 */
#include "engine/effects/Flanger.h"

#include <algorithm>
#include <cmath>

#include "engine/effects/SweepLfo.h"

namespace zel {

namespace {

constexpr double kRingSeconds = 0.008;
constexpr double kShortestSeconds = 0.0008;
constexpr double kSweepSeconds = 0.0072;

}  // namespace

void Flanger::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kLfoDefaultRate;
  // At 48 kHz the sweep peaks at 38.4 + 345.6 = 384 frames; the spare frames keep that below the
  // `longest` limit.
  ring_.allocate(static_cast<uint64_t>(std::ceil(kRingSeconds * sampleRate_)) + 2);
  phase_ = 0.0;
}

void Flanger::reset() {
  ring_.clear();
  phase_ = 0.0;
}

void Flanger::setSpeed(float speed) {
  if (std::isnan(speed)) return;
  const float old = speed_;
  speed_ = std::clamp(speed, 0.0f, 1.0f);
  // Only the step down to 0 clears the ring, so repeated zeros cost nothing.
  if (speed_ <= 0.0f && old > 0.0f) reset();
}

void Flanger::setFeedback(float feedback) {
  if (!std::isnan(feedback)) feedback_ = std::clamp(feedback, 0.0f, kMaxFeedback);
}

void Flanger::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  if (speed_ <= 0.0f || ring_.size() == 0) {
    std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
    return;
  }
  const double step = lfoStep(speed_, sampleRate_);
  const double shortest = kShortestSeconds * sampleRate_;
  const double sweep = kSweepSeconds * sampleRate_;
  const double longest = static_cast<double>(ring_.size() - 1);
  for (int32_t f = 0; f < frames; ++f) {
    float* x = buffer + 2 * f;
    const double s = std::sin(phase_);
    const double left = std::clamp((0.5 + 0.5 * s) * sweep + shortest, 1.0, longest);
    // The flipped sign mirrors the sides: at s = 1 the left reads 8 ms back and the right 0.8 ms.
    const double right = std::clamp((0.5 - 0.5 * s) * sweep + shortest, 1.0, longest);
    const float yLeft = ring_.read(left).left;
    const float yRight = ring_.read(right).right;
    ring_.write(x[0] + feedback_ * yLeft, x[1] + feedback_ * yRight);
    x[0] = yLeft;
    x[1] = yRight;
    phase_ = advanceLfo(phase_, step);
  }
}

}  // namespace zel
