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
}

void DelayLine::reset() {
  ring_.clear();
  tail_.reset();
}

void DelayLine::setFeedback(float feedback) {
  if (!std::isnan(feedback)) feedback_ = std::clamp(feedback, 0.0f, kMaxFeedback);
}

double DelayLine::delaySeconds() const {
  return std::clamp(length_.seconds(), kShortestSeconds, kRingSeconds);
}

double DelayLine::delayFrames(double seconds) const {
  return std::clamp(seconds * sampleRate_, 1.0, static_cast<double>(capacity() - 1));
}

void DelayLine::echo(float* frame, double delay, float& peak) {
  const StereoRing::Frame y = read(delay);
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
