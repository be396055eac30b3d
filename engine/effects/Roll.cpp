/*
 * Each frame meets one of three states: waiting for the start, capturing while the input passes
 * through, or looping over the input. The number of captured frames against the current loop
 * length decides between the last two, so a length raised during playback resumes capturing where
 * it stopped. A reset returns to waiting.
 */
#include "engine/effects/Roll.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kBufferSeconds = 6.0;

}  // namespace

void Roll::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  capacity_ = static_cast<int64_t>(kBufferSeconds * sampleRate_) + 2;
  captured_.assign(2 * static_cast<size_t>(capacity_), 0.0f);
  capturedFrames_ = 0;
  speed_ = 1.0;
}

// Zeroes what was captured (the rest is still zero); the read position stays
// until the next capture completes.
void Roll::reset() {
  std::fill_n(captured_.begin(), 2 * capturedFrames_, 0.0f);
  capturedFrames_ = 0;
  speed_ = 1.0;
  start_.arm();
}

int64_t Roll::loopFrames() const {
  const double frames = length_.seconds() * sampleRate_;
  return static_cast<int64_t>(
      std::clamp(frames, static_cast<double>(kShortestLoopFrames), static_cast<double>(capacity_)));
}

void Roll::process(float* buffer, int32_t frames, const BeatClock* clock, bool quantise) {
  if (buffer == nullptr || frames <= 0 || capacity_ == 0) return;
  const int64_t n = loopFrames();
  if (n == 0) return;
  // Without quantise the grid is the loop's length but never coarser than a beat, so a four-beat
  // roll need not wait four beats.
  const int32_t waiting =
      start_.framesBefore(clock, quantise ? 1.0 : std::min(length_.lengthBeats, 1.0), frames);
  // About 0.35 of normal pace per second, so going from 1 to 4 takes nearly nine seconds.
  const double step = accelerate_ ? std::exp2(1.0 / (2.0 * sampleRate_)) - 1.0 : 0.0;
  const auto loop = static_cast<double>(n);
  for (int32_t f = waiting; f < frames; ++f) {
    float* x = buffer + 2 * f;
    if (capturedFrames_ < n) {
      std::copy_n(x, 2, captured_.data() + 2 * capturedFrames_);
      if (++capturedFrames_ == n) readPos_ = 0.0;
      continue;
    }
    // Folds the position back into the loop, also when the length has just been shortened.
    double p = std::fmod(readPos_, loop);
    if (p < 0.0) p += loop;
    const auto i = static_cast<int64_t>(p) % n;
    // The last frame interpolates toward the first, across the loop's seam.
    const int64_t next = i + 1 == n ? 0 : i + 1;
    const auto t = static_cast<float>(p - static_cast<double>(i));
    for (int channel = 0; channel < 2; ++channel) {
      const float a = captured_[2 * i + channel];
      x[channel] = a + (captured_[2 * next + channel] - a) * t;
    }
    if (accelerate_) speed_ = std::min(kTopSpeed, speed_ + step);
    readPos_ = p + (accelerate_ ? speed_ : 1.0);
  }
}

}  // namespace zel
