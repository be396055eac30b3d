/*
 * Derives the time from an anchor pair: the anchor time plus the media clock's advance since then,
 * multiplied by the rate. Both setters move the anchor.
 */
#include "ZEL/video/VideoTimebase.h"

#include <cmath>
#include <utility>

namespace zel {
namespace {

constexpr double kTicksPerSecond = 1'000'000.0;

double toMicroseconds(double seconds) {
  return std::round(seconds * kTicksPerSecond) / kTicksPerSecond;
}

}  // namespace

VideoTimebase::VideoTimebase(MediaClock clock) : clock_(std::move(clock)) {
  anchorClock_ = clock_();
}

double VideoTimebase::timeLocked() const {
  return toMicroseconds(anchorTime_ + (clock_() - anchorClock_) * rate_);
}

double VideoTimebase::time() const {
  std::lock_guard guard(mutex_);
  return timeLocked();
}

double VideoTimebase::rate() const {
  std::lock_guard guard(mutex_);
  return rate_;
}

void VideoTimebase::setTime(double seconds) {
  std::lock_guard guard(mutex_);
  anchorTime_ = toMicroseconds(seconds);
  anchorClock_ = clock_();
}

void VideoTimebase::setRate(double rate) {
  std::lock_guard guard(mutex_);
  // Taken at the old rate, before rate_ changes: from anchor 10, four clock seconds at rate 1 give
  // 14, and the new rate runs on from there.
  anchorTime_ = timeLocked();
  anchorClock_ = clock_();
  rate_ = rate;
}

}  // namespace zel
