/*
 * Turns each decoder reading into a deck command: a state, a speed and at times a seek. A slice
 * with a signal refills the hold time and reports a held or a moving platter; slices without one
 * live off that time. In absolute mode valid positions are compared with the deck's, and a mode
 * change or a loss makes the next one used seek at once.
 */
#include "engine/timecode/TimecodeFollower.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// NaN stops rather than reaching the deck.
double clampSpeed(double speed) {
  // The clamp alone would pass NaN through, since comparisons with it are false.
  if (std::isnan(speed)) return 0.0;
  return std::clamp(speed, -TimecodeFollower::kMaxSpeed, TimecodeFollower::kMaxSpeed);
}

}  // namespace

TimecodeFollower::TimecodeFollower(const TimecodeConfig& decoder,
                                   const TimecodeFollowerConfig& config, double sampleRate)
    : decoder_(decoder), config_(config), sampleRate_(sampleRate) {}

void TimecodeFollower::reset() {
  mode_ = kOff;
  state_ = kStateOff;
  lastSpeed_ = 0.0;
  holdSamplesLeft_ = 0.0;
  located_ = false;
  candidateSeconds_ = 0.0;
  candidateCount_ = 0;
}

void TimecodeFollower::setMode(int mode) {
  if (mode == mode_) return;
  mode_ = mode;
  located_ = false;
  candidateCount_ = 0;
  if (mode_ != kOff) return;
  state_ = kStateOff;
  lastSpeed_ = 0.0;
  holdSamplesLeft_ = 0.0;
}

double TimecodeFollower::positionSeconds(const TimecodeDecoderState& decoder) const {
  // With a 1000 Hz carrier and 2 s of lead-in, position 5000 is 3 s.
  return static_cast<double>(decoder.position) / decoder_.carrierHz - config_.leadInSeconds;
}

TimecodeFollowStep TimecodeFollower::step(const TimecodeDecoderState& decoder, int32_t frames,
                                          double deckSeconds) {
  if (mode_ == kOff) {
    state_ = kStateOff;
    return {};
  }
  // An empty slice repeats the last state and speed and uses up no hold time.
  if (frames <= 0 || !(sampleRate_ > 0.0)) return {state_, lastSpeed_};
  return decoder.signal ? followSignal(decoder, deckSeconds) : followLoss(frames);
}

TimecodeFollowStep TimecodeFollower::followSignal(const TimecodeDecoderState& decoder,
                                                  double deckSeconds) {
  holdSamplesLeft_ = sampleRate_ * config_.holdSeconds;
  // Negated so that a NaN speed counts as held.
  if (!(std::fabs(decoder.speed) >= config_.minimumSpeed)) {
    state_ = kHeld;
    lastSpeed_ = 0.0;
    return {kHeld, 0.0};
  }
  TimecodeFollowStep out{kMoving, clampSpeed(decoder.speed)};
  if (mode_ == kAbsolute && decoder.positionValid)
    follow(positionSeconds(decoder), deckSeconds, out);
  state_ = kMoving;
  lastSpeed_ = out.speed;
  return out;
}

// Absolute mode: seek once to the record's place, then nudge the speed while
// the deck stays near it; a deck far away is sought again once the record's
// readings agree among themselves.
void TimecodeFollower::follow(double recordSeconds, double deckSeconds, TimecodeFollowStep& out) {
  const double apart = recordSeconds - deckSeconds;
  if (!located_) {
    located_ = true;
    out.seek = true;
    out.seekSeconds = recordSeconds;
  } else if (std::fabs(apart) < config_.toleranceSeconds) {
    const double nudge = std::clamp(apart / config_.toleranceSeconds, -1.0, 1.0);
    out.speed = clampSpeed(out.speed * (1.0 + config_.correctionGain * nudge));
    candidateCount_ = 0;
  } else {
    // Each far reading is compared with the one before, not the first, so a moving record still
    // agrees with itself.
    const bool agrees = candidateCount_ > 0 &&
                        std::fabs(recordSeconds - candidateSeconds_) < config_.toleranceSeconds;
    candidateCount_ = agrees ? candidateCount_ + 1 : 1;
    candidateSeconds_ = recordSeconds;
    if (candidateCount_ >= config_.confirmations) {
      candidateCount_ = 0;
      out.seek = true;
      out.seekSeconds = recordSeconds;
    }
  }
}

TimecodeFollowStep TimecodeFollower::followLoss(int32_t frames) {
  // At 48000 Hz the default hold is 2400 samples: slices of 512 coast four times and the fifth is
  // lost.
  if (holdSamplesLeft_ > 0.0) holdSamplesLeft_ -= frames;
  // Only a moving deck coasts; a held one is lost at the first slice without signal.
  if (holdSamplesLeft_ > 0.0 && state_ == kMoving) return {kMoving, lastSpeed_};
  state_ = kLost;
  lastSpeed_ = 0.0;
  located_ = false;
  return {kLost, 0.0};
}

}  // namespace zel
