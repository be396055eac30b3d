#pragma once

// A track's waveform: one 4-byte column per 1/150 s by default. Made once on a
// loader thread, then shared read-only (std::shared_ptr<const Waveform>).

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zel {

// Also the layout in which columns travel to surfaces and player screens.
struct WaveformColumn {
  uint8_t height = 0;  // 0..31
  uint8_t low = 0;     // 0..7
  uint8_t mid = 0;     // 0..7
  uint8_t high = 0;    // 0..7
};
static_assert(sizeof(WaveformColumn) == 4);

struct Waveform {
  static constexpr double kDefaultColumnsPerSecond = 150.0;

  std::vector<WaveformColumn> columns;
  double columnsPerSecond = kDefaultColumnsPerSecond;

  // Fractional column position of a time, within the columns.
  double columnAt(double seconds) const {
    if (columns.empty() || columnsPerSecond <= 0.0) return 0.0;
    const double position = seconds * columnsPerSecond;
    if (!(position > 0.0)) return 0.0;
    return std::min(position, static_cast<double>(columns.size() - 1));
  }
};

}  // namespace zel
