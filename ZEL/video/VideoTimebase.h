#pragma once

// The presentation clock of the video output: a time in seconds that runs at
// a rate on the media clock, set and read with microsecond resolution. Set on
// the presentation thread, read there and by the view. Any thread.

#include <mutex>

#include "ZEL/video/MediaClock.h"

namespace zel {

class VideoTimebase {
 public:
  explicit VideoTimebase(MediaClock clock);

  double time() const;
  double rate() const;
  void setTime(double seconds);
  // Changes the rate from now on; the time so far is kept.
  void setRate(double rate);

 private:
  double timeLocked() const;

  const MediaClock clock_;
  mutable std::mutex mutex_;
  double anchorTime_ = 0;
  double anchorClock_ = 0;
  double rate_ = 0;
};

}  // namespace zel
