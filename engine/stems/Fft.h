#pragma once

// A small radix-2 complex FFT for the spectral separator. Made for one size,
// then read-only.

#include <cstdint>
#include <vector>

namespace zel {

class Fft {
 public:
  // The size is the largest power of two not above `requested`, at least 2.
  explicit Fft(int32_t requested);

  int32_t size() const { return size_; }
  // In place over `size` points held as real and imaginary arrays; unscaled.
  void forward(float* re, float* im) const;
  // Conjugate twiddles, then every value times 1/size. Returns the size.
  int32_t inverse(float* re, float* im) const;

 private:
  void transform(float* re, float* im, float sineSign) const;

  int32_t size_ = 2;
  std::vector<int32_t> reversed_;
  std::vector<float> cos_;
  std::vector<float> sin_;
};

// The periodic Hann window of n points (divided by n); empty for n <= 0.
std::vector<float> hannWindow(int32_t n);

}  // namespace zel
