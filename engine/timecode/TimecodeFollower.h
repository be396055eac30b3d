#pragma once

// Turns the decoder's state into what the timecode deck should do: move at a
// speed, hold still as a touched platter, or let go. In absolute mode it also
// seeks the deck to the record's position and nudges the speed to stay there.
// Construct on any thread; step on the audio thread, real-time safe.

#include <cstdint>

#include "engine/timecode/TimecodeConfig.h"
#include "engine/timecode/TimecodeDecoder.h"

namespace zel {

struct TimecodeFollowerConfig {
  double leadInSeconds = 0.0;      // record time before position 0
  double minimumSpeed = 0.008;     // slower than this is a held platter
  double holdSeconds = 0.05;       // a lost signal keeps the last speed this long
  double toleranceSeconds = 0.25;  // record and deck agree within this
  double correctionGain = 0.02;    // speed nudge at a full tolerance apart
  int32_t confirmations = 3;       // far readings that agree before a seek
};

struct TimecodeFollowStep {
  int state = 0;  // TimecodeFollower::State
  double speed = 0.0;
  bool seek = false;
  double seekSeconds = 0.0;
};

class TimecodeFollower {
 public:
  enum Mode { kOff = 0, kRelative = 1, kAbsolute = 2 };
  enum State { kStateOff = 0, kMoving = 1, kHeld = 2, kLost = 3 };
  static constexpr double kMaxSpeed = 4.0;

  TimecodeFollower(const TimecodeConfig& decoder, const TimecodeFollowerConfig& config,
                   double sampleRate);

  // Off and idle.
  void reset();
  // A change clears the located flag and the candidate; off also clears the
  // state, the last speed and the hold.
  void setMode(int mode);
  int mode() const { return mode_; }
  int state() const { return state_; }

  // Audio thread. One slice of `frames` frames; `deckSeconds` is the deck's
  // audible position.
  TimecodeFollowStep step(const TimecodeDecoderState& decoder, int32_t frames, double deckSeconds);
  // The decoder's position in seconds of record time.
  double positionSeconds(const TimecodeDecoderState& decoder) const;

 private:
  TimecodeFollowStep followSignal(const TimecodeDecoderState& decoder, double deckSeconds);
  void follow(double recordSeconds, double deckSeconds, TimecodeFollowStep& out);
  TimecodeFollowStep followLoss(int32_t frames);

  TimecodeConfig decoder_;
  TimecodeFollowerConfig config_;
  double sampleRate_;
  int mode_ = kOff;
  int state_ = kStateOff;
  double lastSpeed_ = 0.0;
  double holdSamplesLeft_ = 0.0;
  bool located_ = false;
  double candidateSeconds_ = 0.0;
  int32_t candidateCount_ = 0;
};

}  // namespace zel
