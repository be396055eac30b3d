#pragma once

// Knows whether the turntable runs at 33 1/3 or 45 rpm, notices a switch from
// the measured speed, and divides the follower's speed by the nominal ratio so
// the deck plays at 1.0 on either. Through the gap between the two speed
// bands it keeps the last clean speed for up to a second.
// Audio thread, real-time safe; the device hands it the requested speed.

namespace zel {

class PlatterTracker {
 public:
  static constexpr double kRpm33 = 33.333333333333336;
  static constexpr double kRpm45 = 45.0;
  static constexpr double kRatio45 = 1.35;       // 45 rpm against the carrier's 33 1/3
  static constexpr double kNominalMatch = 0.01;  // rpm within which a request means 33 1/3

  void reset();
  // Exactly 45, or within 0.01 of 33 1/3 (taken as exactly 33 1/3); anything
  // else is ignored. Clears a pending switch.
  void setNominal(double rpm);
  // The measured speed and the seconds it covers; nothing unless both are
  // finite and the seconds above 0.
  void update(double measuredSpeed, double elapsedSeconds);
  // The deck speed for the follower's speed.
  double correct(double speed) const;
  // In the gap with a held speed, held no longer than the limit.
  bool isHolding() const;
  // Whether `speed` lies in the band of `rpm` of half-width `tolerance`.
  static bool isPlausible(double tolerance, double speed, double rpm);

  double rpm() const { return rpm_; }
  double candidateRpm() const { return candidateRpm_; }

 private:
  static double ratio(double rpm) { return rpm / kRpm33; }
  void detect(double measured, double elapsed);

  double tolerance_ = 0.08;
  double switchSeconds_ = 0.25;
  double holdLimitSeconds_ = 1.0;
  double rpm_ = kRpm33;
  double candidateRpm_ = 0.0;
  double candidateSeconds_ = 0.0;
  bool inGap_ = false;
  double heldSeconds_ = 0.0;
  double heldSpeed_ = 0.0;
  bool hasHeld_ = false;
};

}  // namespace zel
