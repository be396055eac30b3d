#pragma once

// The control-vinyl side of the device's input stage: takes the stereo input
// pair of each slice and says how the timecode deck should move, correcting
// the speed for the platter speed in use. The decoder and follower that read
// the control signal plug in here; until they exist the stage reads no
// motion (state 0: let go) and keeps the nominal platter speed.
// create/destroy on the main thread with the device stopped; the rest on the
// audio thread, real-time safe.

#include <cstdint>

namespace zel {

struct TimecodeMotion {
  int state = 0;  // 0 release, 1 move at speed, 2 hold as touched, 3 release and pause
  double speed = 0.0;
};

class TimecodeStage {
 public:
  static constexpr double kRpm33 = 100.0 / 3.0;

  // Main thread: decoder and follower for the device rate, follower idle,
  // platter tracker reset.
  void create(double sampleRate);
  void destroy();
  bool exists() const { return exists_; }

  // Audio thread. First slice after enabling: reset and switch the follower on.
  void begin();
  // Audio thread. One slice of `frames` stereo input frames and the deck's
  // audible position in seconds.
  TimecodeMotion process(const float* pair, uint32_t frames, double deckSeconds);
  // Audio thread. Follower off.
  void end();

  // Audio thread: the tracker's nominal platter speed; the speed in use.
  void setNominalRpm(double rpm);
  double platterRpm() const { return platterRpm_; }

  // Audio thread: slices seen since begin(), and the last pair's level per
  // side (sum of absolute samples), for diagnostics.
  uint64_t slices() const { return slices_; }
  double lastLeftLevel() const { return lastLeft_; }
  double lastRightLevel() const { return lastRight_; }

 private:
  bool exists_ = false;
  bool following_ = false;
  double sampleRate_ = 0;
  double platterRpm_ = kRpm33;
  uint64_t slices_ = 0;
  double lastLeft_ = 0;
  double lastRight_ = 0;
};

}  // namespace zel
