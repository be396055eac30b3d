/*
 * Keeps the latest input in a ring and reads it back at a moving delay. One sweep position drives
 * everything: process derives both tap delays and their crossfade weights from it, then moves it
 * on and wraps it inside the window. Nothing is processed until prepare has sized the ring.
 */
#include "engine/effects/PitchShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kRingSeconds = 0.12;
constexpr double kWindowSeconds = 0.04;

// A tap's delay inside the window, at least one frame.
double tapDelay(double delay, double window, double longest) {
  if (delay >= window) delay -= window;
  // A delay too short to read moves to the far end of the window: with a window of 1920 frames,
  // 0.4 becomes 1920.4.
  if (delay < 1.0) delay += window;
  return std::clamp(delay, 1.0, longest);
}

}  // namespace

void PitchShifter::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  ring_.allocate(static_cast<uint64_t>(std::ceil(kRingSeconds * sampleRate_)) + 2);
  sweep_ = 0.0;
}

void PitchShifter::reset() {
  ring_.clear();
  sweep_ = 0.0;
}

void PitchShifter::setPitch(float pitch) {
  if (std::isnan(pitch)) return;
  const bool wasIdle = !(std::fabs(pitch_) >= kDeadZone);
  pitch_ = std::clamp(pitch, -1.0f, 1.0f);
  if (wasIdle && std::fabs(pitch_) >= kDeadZone) reset();
}

void PitchShifter::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0 || ring_.size() == 0) return;
  if (!(std::fabs(pitch_) >= kDeadZone)) {
    std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
    return;
  }
  const double ratio = std::exp2(static_cast<double>(pitch_));
  const double window = kWindowSeconds * sampleRate_;
  // Two below the ring's size, because the reads add 1.0 and may reach back size - 1 at most.
  const double longest = static_cast<double>(ring_.size() - 2);
  for (int32_t f = 0; f < frames; ++f) {
    float* x = buffer + 2 * f;
    ring_.write(x[0], x[1]);
    // Delays count the frame just written as 0 back; the ring counts from the next write.
    const StereoRing::Frame tap1 = ring_.read(tapDelay(sweep_, window, longest) + 1.0);
    const StereoRing::Frame tap2 =
        ring_.read(tapDelay(sweep_ + 0.5 * window, window, longest) + 1.0);
    // The weight is 0 at sweep 0, where the first tap jumps, and 1 at half the window, where the
    // second one does.
    const auto j =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * sweep_ / window));
    x[0] = tap1.left * j + tap2.left * (1.0f - j);
    x[1] = tap1.right * j + tap2.right * (1.0f - j);
    sweep_ += 1.0 - ratio;
    if (sweep_ < 0.0) sweep_ += window;
    if (sweep_ >= window) sweep_ -= window;
  }
}

}  // namespace zel
