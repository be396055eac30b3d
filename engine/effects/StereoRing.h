#pragma once

// An interleaved stereo ring for the effects that read their past: delays,
// flanger and pitch shifter. A read `delay` frames back from the next write
// is interpolated toward the older frame by the delay's fraction. Allocate on
// the main thread; read and write on the audio thread (real-time safe).

#include <cstdint>
#include <vector>

namespace zel {

class StereoRing {
 public:
  struct Frame {
    float left;
    float right;
  };

  // Main thread: `frames` zeroed frames; the next write goes to the first.
  void allocate(uint64_t frames);
  // Zeroes what was written since the last clear, so a long ring that was
  // barely used costs little to clear on the audio thread.
  void clear();
  uint64_t size() const { return size_; }

  // `delay` from 1 to size - 1 (callers hold it there).
  Frame read(double delay) const;
  void write(float left, float right);

 private:
  std::vector<float> samples_;
  uint64_t size_ = 0;
  uint64_t writeIndex_ = 0;
  uint64_t written_ = 0;  // frames written since the last clear, at most size_
};

}  // namespace zel
