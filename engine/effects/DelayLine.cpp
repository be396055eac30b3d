/*
 * Keeps a stereo ring for the beat-synced delays and guards how it is read and fed. Lengths are
 * clamped to the ring before the gliding read, echo() passes one frame through, and reset() clears
 * the sound but leaves feedback and beat length as set.
 */
#include "engine/effects/DelayLine.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kShortestSeconds = 0.001;

}  // namespace

void DelayLine::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  ring_.allocate(static_cast<uint64_t>(kRingSeconds * sampleRate_) + 1);
  tail_.reset();
  glide_.prepare(sampleRate_);
}

void DelayLine::reset() {
  ring_.clear();
  tail_.reset();
  glide_.restart();
}

void DelayLine::setFeedback(float feedback) {
  // std::clamp lets NaN through, and a NaN fed back would keep circulating, so the old value
  // stays.
  if (!std::isnan(feedback)) feedback_ = std::clamp(feedback, 0.0f, kMaxFeedback);
}

double DelayLine::delaySeconds() const {
  return std::clamp(length_.seconds(), kShortestSeconds, kRingSeconds);
}

double DelayLine::delayFrames(double seconds) const {
  return std::clamp(seconds * sampleRate_, 1.0, static_cast<double>(capacity() - 1));
}

StereoRing::Frame DelayLine::read(const DelayGlide::Taps& taps, double scale) const {
  const double longest = static_cast<double>(capacity() - 1);
  const StereoRing::Frame to = read(std::clamp(taps.to * scale, 1.0, longest));
  if (taps.toWeight >= 1.0f) return to;
  const StereoRing::Frame from = read(std::clamp(taps.from * scale, 1.0, longest));
  // A linear crossfade: toWeight 0.25 gives three quarters of the old tap and one quarter of the
  // new.
  return {from.left + (to.left - from.left) * taps.toWeight,
          from.right + (to.right - from.right) * taps.toWeight};
}

void DelayLine::echo(float* frame, StereoRing::Frame y, float& peak) {
  // The input must be stored and measured before the echo overwrites it in `frame`.
  write(frame[0] + feedback_ * y.left, frame[1] + feedback_ * y.right);
  peak = std::max(
      {peak, std::fabs(frame[0]), std::fabs(frame[1]), std::fabs(y.left), std::fabs(y.right)});
  frame[0] = y.left;
  frame[1] = y.right;
}

bool DelayLine::ringsFor(double delayTimes) const {
  return tail_.sounds(delaySeconds() * sampleRate_ * delayTimes);
}

}  // namespace zel
