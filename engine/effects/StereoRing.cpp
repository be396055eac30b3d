/*
 * A circular buffer with one write index, from which reads count backwards.
 */
#include "engine/effects/StereoRing.h"

#include <algorithm>

namespace zel {

void StereoRing::allocate(uint64_t frames) {
  size_ = frames;
  samples_.assign(2 * frames, 0.0f);
  writeIndex_ = 0;
  written_ = 0;
}

void StereoRing::clear() {
  // Writing restarts at frame 0 after a clear, so the used frames are always the first ones.
  std::fill_n(samples_.begin(), 2 * written_, 0.0f);
  writeIndex_ = 0;
  written_ = 0;
}

StereoRing::Frame StereoRing::read(double delay) const {
  const auto whole = static_cast<uint64_t>(delay);
  const float fraction = static_cast<float>(delay - static_cast<double>(whole));
  // Adding the size first keeps the unsigned subtraction from wrapping: size 8, index 2 and delay
  // 3.25 give frame 7, blended a quarter toward 6.
  const uint64_t newer = (writeIndex_ + size_ - whole) % size_;
  const uint64_t older = (newer + size_ - 1) % size_;
  const float* y0 = samples_.data() + 2 * newer;
  const float* y1 = samples_.data() + 2 * older;
  return {y0[0] + (y1[0] - y0[0]) * fraction, y0[1] + (y1[1] - y0[1]) * fraction};
}

void StereoRing::write(float left, float right) {
  samples_[2 * writeIndex_] = left;
  samples_[2 * writeIndex_ + 1] = right;
  if (++writeIndex_ == size_) writeIndex_ = 0;
  if (written_ < size_) ++written_;
}

}  // namespace zel
