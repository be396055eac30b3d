// Arbitrary waveform columns and snapshot numbers (playhead, rate, span, loop
// and cue seconds, beat position, bar phase) through the waveform view's
// bucket fill, column colours and strip and mark geometry.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ZEL/window/WaveformGeometry.h"

namespace {

// Together the eight numbers take up to 64 bytes after the two option bytes, so in a long enough
// input the columns start at byte 66.
constexpr size_t kNumbers = 8;
constexpr size_t kMaxBuckets = 4096;

// Moves data and size on together. With fewer than eight bytes left it returns 0 and consumes
// nothing, so a short tail is still there to be read as columns: 5 leftover bytes make one column.
double takeDouble(const uint8_t*& data, size_t& size) {
  double value = 0;
  if (size >= sizeof value) {
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int style = data[0] & 1;
  const zel::WaveformAxis axis{
      data[1] & 1 ? zel::WaveformAxis::Kind::Vertical : zel::WaveformAxis::Kind::Horizontal,
      (data[1] & 2) != 0};
  data += 2;
  size -= 2;
  double n[kNumbers];
  for (double& number : n) number = takeDouble(data, size);
  const auto [playhead, rate, span, loopIn, loopOut, cue, beat, phase] = n;

  // The rest are the 4-byte columns.
  const std::span<const uint8_t> columns(data, size);
  // Rounds down, so one to three trailing bytes belong to no column although the span still holds
  // them.
  const int64_t count = int64_t(size / 4);
  // The span can be any double, so the count is capped before it sizes the two vectors, and there
  // is at least one bucket.
  const int64_t buckets = std::max<int64_t>(1, zel::roundedCount(span, kMaxBuckets));
  std::vector<uint8_t> heights(static_cast<size_t>(buckets));
  std::vector<uint32_t> colours(static_cast<size_t>(buckets));
  // Counted in columns, then divided by rate for the call: playhead 10, rate 150 and span 900 give
  // 1500 - 300 = 1200, passed as 8.
  const double start = playhead * rate - span / 3;
  zel::fillBuckets(columns, count, heights, colours, start / rate, rate, style);
  for (size_t i = 0; i < heights.size(); ++i) {
    if (heights[i] > zel::kMaxColumnHeight || colours[i] > 0xFFFFFFu) __builtin_trap();
  }
  // Staying below count keeps j * 4 + 3 inside the data.
  for (int64_t j = 0; j < count && j < 64; ++j) {
    if (zel::columnColour(data[j * 4 + 1], data[j * 4 + 2], data[j * 4 + 3], style) > 0xFFFFFFu) {
      __builtin_trap();
    }
  }

  const zel::WaveformStrips strips =
      zel::stripRects({0, 0, std::fabs(span), std::fabs(rate)}, axis);
  (void)zel::markerRect(loopIn, 2, strips.main, axis);
  (void)zel::spanRect(loopIn, loopOut, strips.main, axis);
  // Caps a huge strip, but a NaN extent still gets through, because std::min returns its first
  // argument when the comparison is false.
  const double extent = std::min(zel::along(strips.main, axis), 4096.0);
  (void)zel::beatMarks(beat, cue, extent, beat, phase);
  (void)zel::startsBar(beat, playhead, phase);
  (void)zel::overviewLabelBoxes({{0, loopIn}, {1, loopOut}, {2, cue}}, strips.overview, axis, 8,
                                10);
  (void)zel::waveformSpanText(span);
  return 0;
}
