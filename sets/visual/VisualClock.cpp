/*
 * Turns clock round trips and publisher anchors into the position to show now. Each sample that
 * passes goes into a ring and triggers a refit of the line from local to publisher time; anchors
 * are checked against that line, and `target` moves the anchor's position on by the publisher time
 * elapsed since it. `reset` with a valid id must come first, because samples and anchors are
 * refused while the session id is empty. After `hold` both are refused until the next reset.
 */
#include "sets/visual/VisualClock.h"

#include <algorithm>
#include <cmath>

#include "sets/visual/VisualPairingLink.h"

namespace zel {
namespace {

constexpr double kMaxRoundTripSeconds = 5.0;
// Rounding can push a delay of zero just below it; such a sample is taken and its delay stored as
// 0.
constexpr double kMinDelaySeconds = -0.000001;
constexpr double kMaxSkew = 0.001;
constexpr double kMinMidpointSpread = 0.25;  // variance, about a second of spread
constexpr double kFutureAnchorSlack = 0.05;
constexpr double kLockedUncertainty = 0.05;
constexpr double kStaleSampleAge = 10.0;
constexpr double kMaxExtrapolation = 0.5;

bool isLocalTime(double seconds) {
  return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxVisualClockSeconds;
}

}  // namespace

// Assigning a fresh value drops the samples, fit, anchor and hold together, so a field added later
// is cleared too.
void VisualClock::reset(std::string_view sessionId, uint64_t revision) {
  *this = VisualClock();
  if (isVisualId(sessionId)) sessionId_ = sessionId;
  revision_ = revision;
}

// The midpoint cancels out, so this bounds how far the new offset lies from the fitted one.
// `addSample` lets through only rising t0 and t3, which puts the midpoint past the mean and makes
// the last term widen the limit with time. Delay 0.02, error bound 0.01 and 10 s past the mean
// allow 0.01 + 0.05 + 0.01 + 0.01 = 0.08 s.
bool VisualClock::fitsLine(double midpoint, double offset, double delay) const {
  const double fromMean = midpoint - meanMidpoint_;
  const double predicted = meanOffset_ + midpoint + skew_ * fromMean;
  return std::abs((midpoint + offset) - predicted) <=
         0.5 * delay + 0.05 + errorBound_ + 0.001 * fromMean;
}

bool VisualClock::addSample(const VisualClockStamps& s) {
  if (sessionId_.empty() || held_) return false;
  if (!isLocalTime(s.t0) || !isLocalTime(s.t1) || !isLocalTime(s.t2) || !isLocalTime(s.t3)) {
    return false;
  }
  if (s.t1 > s.t2 || s.t0 > s.t3) return false;
  // Exchanges must follow one another on both clocks. The initial -1 values let a first sample at
  // time 0 pass.
  if (s.t3 <= lastT3_ || s.t0 <= lastT0_ || s.t1 < lastT2_) return false;
  const double roundTrip = s.t3 - s.t0;
  const double delay = roundTrip - (s.t2 - s.t1);
  if (roundTrip > kMaxRoundTripSeconds || delay > kMaxRoundTripSeconds ||
      delay < kMinDelaySeconds) {
    return false;
  }
  const double midpoint = s.t0 + roundTrip / 2.0;
  // Stamps 10, 110.01, 110.02 and 10.03 give a round trip of 0.03, a delay of 0.02, a midpoint of
  // 10.015 and an offset of 100.
  const double offset = ((s.t1 - s.t0) + (s.t2 - s.t3)) / 2.0;
  if (count_ > 0 && !fitsLine(midpoint, offset, delay)) return false;
  samples_[next_] = {midpoint, offset, std::max(delay, 0.0)};
  next_ = (next_ + 1) % kSampleSlots;
  count_ = std::min(count_ + 1, kSampleSlots);
  lastT3_ = s.t3;
  lastT0_ = s.t0;
  lastT2_ = s.t2;
  refit();
  return true;
}

// Only the samples with the shortest delays are trusted, weighted towards the
// shortest; the skew needs about a second of spread before it means anything.
void VisualClock::refit() {
  // Needs at least one stored sample. The sample with the shortest delay always passes the
  // threshold, so `sumW` is above zero.
  double dmin = kMaxRoundTripSeconds;
  for (size_t i = 0; i < count_; ++i) dmin = std::min(dmin, samples_[i].delay);
  // A shortest delay of 0.004 admits samples up to 0.006, and 0.04 admits up to 0.05.
  const double threshold = dmin + std::max(0.25 * dmin, 0.002);
  double sumW = 0.0, sumM = 0.0, sumO = 0.0;
  for (size_t i = 0; i < count_; ++i) {
    if (samples_[i].delay > threshold) continue;
    // The 1 ms floor caps the weight at 1000 and avoids dividing by a zero delay.
    const double w = 1.0 / std::max(samples_[i].delay, 0.001);
    sumW += w;
    sumM += w * samples_[i].midpoint;
    sumO += w * samples_[i].offset;
  }
  meanMidpoint_ = sumM / sumW;
  meanOffset_ = sumO / sumW;
  double sxx = 0.0, sxy = 0.0;
  for (size_t i = 0; i < count_; ++i) {
    if (samples_[i].delay > threshold) continue;
    const double w = 1.0 / std::max(samples_[i].delay, 0.001);
    const double dm = samples_[i].midpoint - meanMidpoint_;
    sxx += w * dm * dm;
    sxy += w * dm * (samples_[i].offset - meanOffset_);
  }
  // Two equally weighted midpoints 1 s apart just reach the 0.25 variance. Testing it first also
  // keeps `sxx` from being zero in the division.
  skew_ = sxx / sumW >= kMinMidpointSpread ? std::clamp(sxy / sxx, -kMaxSkew, kMaxSkew) : 0.0;
  double worst = 0.0;
  for (size_t i = 0; i < count_; ++i) {
    if (samples_[i].delay > threshold) continue;
    const double residual =
        samples_[i].offset - meanOffset_ - skew_ * (samples_[i].midpoint - meanMidpoint_);
    worst = std::max(worst, std::abs(residual));
  }
  // Unequal travel times can shift an offset by up to half its delay without showing in the
  // stamps, so that half is added to the worst residual.
  errorBound_ = 0.5 * dmin + worst + 0.000001;
}

double VisualClock::fittedPublisherTime(double localSeconds) const {
  return meanOffset_ + localSeconds + skew_ * (localSeconds - meanMidpoint_);
}

std::pair<double, double> VisualClock::publisherTimeAt(double localSeconds) const {
  return {fittedPublisherTime(localSeconds), localSeconds + meanOffset_};
}

bool VisualClock::acceptAnchor(const VisualAnchor& anchor, double localSeconds) {
  if (sessionId_.empty() || held_) return false;
  if (!isValidVisualAnchor(anchor) || !isLocalTime(localSeconds)) return false;
  if (anchor.sessionId != sessionId_ || anchor.revision != revision_) return false;
  // Publisher time may not go back even across epochs, while a higher epoch is taken whatever its
  // sequence.
  if (hasAnchor_ && (localSeconds < anchorLocalTime_ || anchor.epoch < anchor_.epoch ||
                     anchor.publisherTime < anchor_.publisherTime ||
                     (anchor.epoch == anchor_.epoch && anchor.sequence <= anchor_.sequence))) {
    return false;
  }
  // Without a sample there is no line to judge by, so the anchor is taken and `target` repeats
  // this test against the later fit.
  if (count_ > 0 &&
      anchor.publisherTime > fittedPublisherTime(localSeconds) + errorBound_ + kFutureAnchorSlack) {
    return false;
  }
  anchor_ = anchor;
  anchorLocalTime_ = localSeconds;
  hasAnchor_ = true;
  return true;
}

VisualTarget VisualClock::target(double x) const {
  VisualTarget target;
  if (held_) {
    target.positionSeconds = heldPosition_;
    return target;
  }
  if (!hasAnchor_) return target;
  target.positionSeconds = anchor_.positionSeconds;
  if (!isLocalTime(x) || x < anchorLocalTime_) return target;
  target.skewPpm = 1000000.0 * skew_;
  if (count_ == 0) return target;
  const double age = x - lastT3_;
  // Uncertainty grows by 1 ms for each second since the last sample: a bound of 0.01 becomes 0.02
  // after 10 s.
  target.uncertaintySeconds = errorBound_ + 0.001 * std::max(age, 0.0);
  target.publisherSeconds = fittedPublisherTime(x);
  if (anchor_.publisherTime >
      target.publisherSeconds + target.uncertaintySeconds + kFutureAnchorSlack) {
    return target;
  }
  const double elapsed = std::max(target.publisherSeconds - anchor_.publisherTime, 0.0);
  target.stale = age > kStaleSampleAge || elapsed > kMaxExtrapolation;
  target.locked = !target.stale && target.uncertaintySeconds <= kLockedUncertainty;
  const bool anchorPlaying = anchor_.state == uint8_t(VisualTransportState::Playing);
  target.playing = target.locked && anchorPlaying;
  // An anchor at 12 s advances to 12.3 after 0.3 s. After 2 s it stops at 12.5 and the target is
  // stale.
  if (anchorPlaying) target.positionSeconds += std::min(elapsed, kMaxExtrapolation);
  return target;
}

void VisualClock::hold(double localSeconds) {
  // The target is read before `held_` is set, since a held clock returns `heldPosition_`. A second
  // hold therefore keeps the first position.
  heldPosition_ = target(localSeconds).positionSeconds;
  held_ = true;
}

}  // namespace zel
