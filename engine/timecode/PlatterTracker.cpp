#include "engine/timecode/PlatterTracker.h"

#include <cmath>

namespace zel {

void PlatterTracker::reset() { *this = PlatterTracker(); }

void PlatterTracker::setNominal(double rpm) {
  if (rpm == kRpm45) {
    rpm_ = kRpm45;
  } else if (std::fabs(rpm - kRpm33) <= kNominalMatch) {
    rpm_ = kRpm33;
  } else {
    return;
  }
  candidateRpm_ = 0.0;
  candidateSeconds_ = 0.0;
}

bool PlatterTracker::isPlausible(double tolerance, double speed, double rpm) {
  const double magnitude = std::fabs(speed);
  return (1.0 - tolerance) * ratio(rpm) <= magnitude && magnitude <= (1.0 + tolerance) * ratio(rpm);
}

void PlatterTracker::update(double measuredSpeed, double elapsedSeconds) {
  if (!(elapsedSeconds > 0.0) || !std::isfinite(elapsedSeconds) || !std::isfinite(measuredSpeed))
    return;
  detect(measuredSpeed, elapsedSeconds);
  const double magnitude = std::fabs(measuredSpeed);
  const bool between = 1.0 + tolerance_ < magnitude && magnitude < (1.0 - tolerance_) * kRatio45;
  inGap_ = between || candidateRpm_ != 0.0;
  if (!inGap_) {
    const double nominal = ratio(rpm_);
    heldSeconds_ = 0.0;
    heldSpeed_ = nominal > 0.0 ? measuredSpeed / nominal : measuredSpeed;
    hasHeld_ = true;
    return;
  }
  heldSeconds_ += elapsedSeconds;
}

// A speed in the other platter speed's band, held long enough, switches to it.
void PlatterTracker::detect(double measured, double elapsed) {
  const double other = rpm_ == kRpm45 ? kRpm33 : kRpm45;
  if (isPlausible(tolerance_, measured, rpm_) || !isPlausible(tolerance_, measured, other)) {
    candidateRpm_ = 0.0;
    candidateSeconds_ = 0.0;
    return;
  }
  if (candidateRpm_ != other) {
    candidateRpm_ = other;
    candidateSeconds_ = 0.0;
  }
  candidateSeconds_ += elapsed;
  if (candidateSeconds_ >= switchSeconds_) {
    rpm_ = candidateRpm_;
    candidateRpm_ = 0.0;
    candidateSeconds_ = 0.0;
  }
}

double PlatterTracker::correct(double speed) const {
  if (isHolding()) return heldSpeed_;
  const double nominal = ratio(candidateRpm_ != 0.0 ? candidateRpm_ : rpm_);
  return nominal > 0.0 ? speed / nominal : speed;
}

bool PlatterTracker::isHolding() const {
  return inGap_ && hasHeld_ && heldSeconds_ <= holdLimitSeconds_;
}

}  // namespace zel
