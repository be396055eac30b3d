/*
 * Moves caller-owned arrays between time samples and spectra with an iterative radix-2 transform.
 * The constructor builds the bit-reversal and twiddle tables, which both directions then share
 * through transform(). That step reorders the points and merges spans of doubling length in place.
 */
#include "engine/stems/Fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace zel {

Fft::Fft(int32_t requested) {
  while (size_ <= requested / 2) size_ *= 2;
  int32_t bits = 0;
  while ((1 << bits) < size_) ++bits;
  reversed_.resize(static_cast<size_t>(size_));
  for (int32_t i = 0; i < size_; ++i) {
    int32_t r = 0;
    // Mirrors the index bits: with 8 points, 1 (001) goes to 4 (100).
    for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[static_cast<size_t>(i)] = r;
  }
  for (int32_t k = 0; k < size_ / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * k / size_;
    cos_.push_back(static_cast<float>(std::cos(angle)));
    sin_.push_back(static_cast<float>(std::sin(angle)));
  }
}

void Fft::transform(float* re, float* im, float sineSign) const {
  for (int32_t i = 0; i < size_; ++i) {
    const int32_t j = reversed_[static_cast<size_t>(i)];
    // Reversal works in pairs, so each pair is swapped once; a second swap would undo the first.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int32_t span = 2; span <= size_; span *= 2) {
    const int32_t half = span / 2;
    // One table serves every span: a shorter span steps through it in larger strides.
    const int32_t stride = size_ / span;
    for (int32_t group = 0; group < size_; group += span) {
      for (int32_t j = 0; j < half; ++j) {
        const float wr = cos_[static_cast<size_t>(j * stride)];
        const float wi = sineSign * sin_[static_cast<size_t>(j * stride)];
        const int32_t a = group + j;
        const int32_t b = a + half;
        const float tr = re[b] * wr - im[b] * wi;
        const float ti = re[b] * wi + im[b] * wr;
        // Point b needs the old value of a, so it is written before a is updated.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

void Fft::forward(float* re, float* im) const {
  transform(re, im, 1.0f);
}

int32_t Fft::inverse(float* re, float* im) const {
  transform(re, im, -1.0f);
  const float scale = 1.0f / static_cast<float>(size_);
  for (int32_t i = 0; i < size_; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
  return size_;
}

std::vector<float> hannWindow(int32_t n) {
  std::vector<float> window;
  for (int32_t i = 0; i < n; ++i) {
    // Four points give 0, 0.5, 1, 0.5; the closing 0 belongs to the next period.
    window.push_back(static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / n))));
  }
  return window;
}

}  // namespace zel
