/*
 * Turns interleaved 16-bit stereo into display columns in one forward pass, then can shrink the
 * result. Each column covers a run of frames, mixed to mono and split by two low-pass filters
 * whose state carries over from one column to the next, so columns must be built in order. Height
 * comes from the peak, the bands from their RMS shares. Shrinking works on finished columns alone
 * and needs no audio.
 */
#include "engine/WaveformBuilder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {
namespace {

constexpr double kLowBandHz = 200.0;
constexpr double kHighBandHz = 2000.0;
constexpr double kMaxHeight = 31.0;
constexpr double kMaxBand = 7.0;
constexpr double kSilentTotal = 1e-9;
constexpr double kHeightExponent = 0.6;

// One-pole low-pass coefficient; 0 (no smoothing) when out of range.
double lowPassCoefficient(double cutoffHz, double sampleRate) {
  const double a = std::exp(-2.0 * std::numbers::pi * cutoffHz / sampleRate);
  return a > 0.0 && a < 1.0 ? a : 0.0;
}

// The integer part of min(value, limit) + 0.5; 0 when value is not above 0.
uint8_t level(double value, double limit) {
  if (!(value > 0.0)) return 0;
  return static_cast<uint8_t>(std::min(value, limit) + 0.5);
}

struct BandFilters {
  double a1 = 0.0;  // 200 Hz
  double a2 = 0.0;  // 2 kHz
  double s1 = 0.0;
  double s2 = 0.0;
};

WaveformColumn buildColumn(const int16_t* samples, uint64_t begin, uint64_t end, BandFilters& f) {
  double peak = 0.0;
  double lowSum = 0.0;
  double midSum = 0.0;
  double highSum = 0.0;
  for (uint64_t i = begin; i < end; ++i) {
    // The samples add as int, so two values of -32768 cannot overflow; they give exactly -1.0.
    const double m = (samples[2 * i] + samples[2 * i + 1]) * 0.5 / 32768.0;
    peak = std::max(peak, std::fabs(m));
    f.s2 = f.s2 * f.a2 + m * (1.0 - f.a2);
    f.s1 = f.s1 * f.a1 + m * (1.0 - f.a1);
    lowSum += f.s1 * f.s1;
    // Mid is what the 2 kHz filter passes and the 200 Hz one does not; the three signals sum back
    // to m.
    midSum += (f.s2 - f.s1) * (f.s2 - f.s1);
    highSum += (m - f.s2) * (m - f.s2);
  }
  // The caller passes end > begin; an empty range would divide by zero below.
  const double k = static_cast<double>(end - begin);
  WaveformColumn column;
  // The exponent lifts quiet audio: a peak of 0.1 gives 7.79 and so height 8, where a linear scale
  // would give 3.
  column.height = level(std::pow(peak, kHeightExponent) * kMaxHeight, kMaxHeight);
  const double low = std::sqrt(lowSum / k);
  const double mid = std::sqrt(midSum / k);
  const double high = std::sqrt(highSum / k);
  const double total = low + mid + high;
  if (total > kSilentTotal) {
    column.low = level(low / total * kMaxBand, kMaxBand);
    column.mid = level(mid / total * kMaxBand, kMaxBand);
    column.high = level(high / total * kMaxBand, kMaxBand);
  }
  return column;
}

WaveformColumn reduceColumns(const WaveformColumn* first, const WaveformColumn* last) {
  WaveformColumn out;
  double weight = 0.0;
  double low = 0.0;
  double mid = 0.0;
  double high = 0.0;
  for (const WaveformColumn* c = first; c != last; ++c) {
    out.height = std::max(out.height, c->height);
    // Loud columns dominate the mix: heights 30 and 10 with lows 7 and 1 give 220 / 40 = 5.5,
    // stored as 6.
    weight += c->height;
    low += c->height * c->low;
    mid += c->height * c->mid;
    high += c->height * c->high;
  }
  if (weight > 0.0) {
    out.low = level(low / weight, kMaxBand);
    out.mid = level(mid / weight, kMaxBand);
    out.high = level(high / weight, kMaxBand);
  }
  return out;
}

}  // namespace

Waveform buildThreeBandWaveform(const int16_t* samples, uint64_t frames, double sampleRate,
                                double columnsPerSecond) {
  // The negated comparisons also turn away NaN.
  if (samples == nullptr || frames == 0 || !(sampleRate > 0.0) || !(columnsPerSecond > 0.0) ||
      !(sampleRate / columnsPerSecond >= 1.0)) {
    return Waveform{};
  }
  const double framesPerColumn = sampleRate / columnsPerSecond;
  const auto count =
      static_cast<uint64_t>(std::ceil(static_cast<double>(frames) / framesPerColumn));
  Waveform waveform;
  waveform.columnsPerSecond = columnsPerSecond;
  waveform.columns.reserve(count);
  BandFilters filters{lowPassCoefficient(kLowBandHz, sampleRate),
                      lowPassCoefficient(kHighBandHz, sampleRate)};
  uint64_t begin = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Computed afresh from i, so fractions do not pile up: at 110.25 frames per column the ends
    // are 110, 220, 330, 441.
    const auto boundary = static_cast<uint64_t>(static_cast<double>(i + 1) * framesPerColumn);
    const uint64_t end = std::max(begin, std::min(frames, boundary));
    waveform.columns.push_back(end > begin ? buildColumn(samples, begin, end, filters)
                                           : WaveformColumn{});
    begin = end;
  }
  return waveform;
}

Waveform resampleWaveformColumns(const Waveform& waveform, uint64_t count) {
  const uint64_t n = waveform.columns.size();
  if (n == 0 || count == 0) return Waveform{};
  if (count >= n) return waveform;
  Waveform out;
  out.columns.reserve(count);
  const WaveformColumn* columns = waveform.columns.data();
  for (uint64_t i = 0; i < count; ++i) {
    // Ranges join without gap or overlap: 10 columns into 4 start at 0, 2, 5 and 7.
    const uint64_t j0 = i * n / count;
    const uint64_t j1 = std::min(std::max((i + 1) * n / count, j0 + 1), n);
    out.columns.push_back(reduceColumns(columns + j0, columns + j1));
  }
  // Scaling the rate keeps the duration: 10 columns at 150 per second become 4 at 60.
  out.columnsPerSecond =
      waveform.columnsPerSecond * static_cast<double>(count) / static_cast<double>(n);
  return out;
}

}  // namespace zel
