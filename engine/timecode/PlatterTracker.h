#pragma once

// Knows whether the turntable runs at 33 1/3 or 45 rpm and divides the
// follower's speed by the nominal ratio, so the deck plays at 1.0 on either
// and follows every other speed (pitch fader, nudge, scratch) at once. It
// switches platter speed only on a speed close to the other one's, held
// without a break for kSwitchSeconds: that band (+32..+38 % at 33 1/3, -24..-27 % at
// 45) lies beyond the reach of any pitch fader (+-16 % at most), so a fader,
// a nudge or a scratch never switches it.
// Audio thread, real-time safe; the device hands it the requested speed.

namespace zel {

class PlatterTracker {
 public:
  static constexpr double kRpm33 = 33.333333333333336;
  static constexpr double kRpm45 = 45.0;
  static constexpr double kRatio45 = 1.35;       // 45 rpm against the carrier's 33 1/3
  static constexpr double kNominalMatch = 0.01;  // rpm within which a request means 33 1/3
  // A switch needs the measured speed within this fraction of the other
  // platter speed's ratio for kSwitchSeconds without a break.
  static constexpr double kSwitchBand = 0.02;
  static constexpr double kSwitchSeconds = 0.5;

  void reset();
  // Exactly 45, or within 0.01 of 33 1/3 (taken as exactly 33 1/3); anything
  // else is ignored. Clears a pending switch.
  void setNominal(double rpm);
  // The measured speed and the seconds it covers; nothing unless both are
  // finite and the seconds above 0.
  void update(double measuredSpeed, double elapsedSeconds);
  // The deck speed for the follower's speed: divided by the ratio in use.
  double correct(double speed) const;
  // Whether `speed` lies in the band of `rpm` of half-width `tolerance`.
  static bool isPlausible(double tolerance, double speed, double rpm);

  double rpm() const { return rpm_; }
  // The other platter speed while a switch is being confirmed, else 0.
  double candidateRpm() const { return candidateRpm_; }

 private:
  static double ratio(double rpm) { return rpm / kRpm33; }
  void clearCandidate();

  double rpm_ = kRpm33;
  double candidateRpm_ = 0.0;
  double candidateSeconds_ = 0.0;
};

}  // namespace zel
