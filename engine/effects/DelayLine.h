#pragma once

// What the beat-synced delays share: a six-second stereo ring, the delay
// length in beats at the session tempo, the feedback, and the bookkeeping that
// tells whether echoes still ring after the input has gone quiet. Plain
// record: prepare on the main thread (allocates), everything else on the audio
// thread (real-time safe: no allocation, lock or blocking call).

#include <cstdint>

#include "engine/effects/BeatLength.h"
#include "engine/effects/DelayGlide.h"
#include "engine/effects/StereoRing.h"
#include "engine/effects/TailWatch.h"

namespace zel {

class DelayLine {
 public:
  static constexpr double kRingSeconds = 6.0;
  static constexpr float kMaxFeedback = 0.85f;

  // Main thread: the rate (48000 when not positive); a zeroed ring.
  void prepare(double sampleRate);
  void reset();
  void setBeats(double beats) { length_.setBeats(beats); }
  void setTempo(double bpm) { length_.setTempo(bpm); }  // taken only above 1
  void setFeedback(float feedback);

  float feedback() const { return feedback_; }
  double lengthBeats() const { return length_.lengthBeats; }
  uint64_t capacity() const { return ring_.size(); }

 protected:
  // The delay time in seconds and as frames held inside the ring.
  double delaySeconds() const;
  double delayFrames(double seconds) const;
  double tempo() const { return length_.tempo(); }
  double sampleRate() const { return sampleRate_; }
  bool prepared() const { return ring_.size() > 0; }

  StereoRing::Frame read(double delay) const { return ring_.read(delay); }
  // A gliding tap's frame, its lengths times `scale`, held inside the ring.
  StereoRing::Frame read(const DelayGlide::Taps& taps, double scale = 1.0) const;
  void write(float left, float right) { ring_.write(left, right); }
  // One frame through the ring: the input goes in with the echo `y` fed
  // back, the echo comes out; `peak` keeps the loudest of both.
  void echo(float* frame, StereoRing::Frame y, float& peak);
  // After a block: whether it carried signal, for the tail test.
  void endBlock(float peak, int32_t frames) { tail_.endBlock(peak, frames); }
  // Rings while silence has lasted fewer than `delayTimes` delay times.
  bool ringsFor(double delayTimes) const;

  float feedback_ = 0.4f;
  DelayGlide glide_;  // the delay's length, frame by frame

 private:
  double sampleRate_ = 48000.0;
  BeatLength length_;
  TailWatch tail_;
  StereoRing ring_;
};

}  // namespace zel
