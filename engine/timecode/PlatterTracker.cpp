/*
 * Keeps one nominal platter speed, changed at once by a request or by measured time adding up
 * across updates, and divides speeds by its ratio to 33 1/3.
 */
#include "engine/timecode/PlatterTracker.h"

#include <cmath>

namespace zel {

void PlatterTracker::reset() {
  *this = PlatterTracker();
}

void PlatterTracker::setNominal(double rpm) {
  if (rpm == kRpm45) {
    rpm_ = kRpm45;
  } else if (std::fabs(rpm - kRpm33) <= kNominalMatch) {
    rpm_ = kRpm33;
  } else {
    // An ignored request leaves a pending switch running as well.
    return;
  }
  clearCandidate();
}

bool PlatterTracker::isPlausible(double tolerance, double speed, double rpm) {
  const double magnitude = std::fabs(speed);
  return (1.0 - tolerance) * ratio(rpm) <= magnitude && magnitude <= (1.0 + tolerance) * ratio(rpm);
}

void PlatterTracker::update(double measuredSpeed, double elapsedSeconds) {
  if (!(elapsedSeconds > 0.0) || !std::isfinite(elapsedSeconds) || !std::isfinite(measuredSpeed))
    return;
  const double other = rpm_ == kRpm45 ? kRpm33 : kRpm45;
  // At 33 1/3 the other ratio is 1.35, so speeds from 1.323 to 1.377 count, forwards or backwards.
  if (!isPlausible(kSwitchBand, measuredSpeed, other)) {
    clearCandidate();
    return;
  }
  candidateRpm_ = other;
  candidateSeconds_ += elapsedSeconds;
  if (candidateSeconds_ >= kSwitchSeconds) {
    rpm_ = other;
    clearCandidate();
  }
}

void PlatterTracker::clearCandidate() {
  candidateRpm_ = 0.0;
  candidateSeconds_ = 0.0;
}

double PlatterTracker::correct(double speed) const {
  return speed / ratio(rpm_);
}

}  // namespace zel
