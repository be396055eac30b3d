#pragma once

// The control-vinyl side of the device's input stage: decodes the stereo input
// pair of each slice, follows the record and says how the timecode deck
// should move, the speed corrected for the platter speed in use.
// create/destroy on the main thread with the device stopped; the rest on the
// audio thread, real-time safe: nothing allocates after create.

#include <cstdint>
#include <optional>

#include "engine/timecode/PlatterTracker.h"
#include "engine/timecode/TimecodeDecoder.h"
#include "engine/timecode/TimecodeFollower.h"

namespace zel {

struct TimecodeMotion {
  int state = 0;  // 0 release, 1 move at speed, 2 hold as touched, 3 release and pause
  double speed = 0.0;
};

class TimecodeStage {
 public:
  static constexpr double kRpm33 = PlatterTracker::kRpm33;

  // Main thread: decoder and follower for the device rate (a 1 kHz carrier,
  // no position code), follower idle, platter tracker reset.
  void create(double sampleRate);
  void destroy();
  bool exists() const { return decoder_.has_value(); }

  // Audio thread. First slice after enabling: decoder and follower reset, the
  // follower on in relative mode.
  void begin();
  // Audio thread. One slice of `frames` interleaved stereo input frames and
  // the deck's audible position in seconds.
  TimecodeMotion process(const float* pair, uint32_t frames, double deckSeconds);
  // Audio thread. Follower off.
  void end();

  // Audio thread: the tracker's nominal platter speed; the speed in use.
  void setNominalRpm(double rpm) { tracker_.setNominal(rpm); }
  double platterRpm() const { return tracker_.rpm(); }

  // The decoder, for diagnostics; readable by others only while the device is
  // stopped. Null before create.
  const TimecodeDecoder* decoder() const { return decoder_ ? &*decoder_ : nullptr; }

 private:
  std::optional<TimecodeDecoder> decoder_;
  std::optional<TimecodeFollower> follower_;
  PlatterTracker tracker_;
};

}  // namespace zel
