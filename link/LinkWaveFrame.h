#pragma once

// One binary waveform message: a 20-byte little-endian header and the track's
// 4-byte waveform columns, exactly 20 + 4 x count bytes. Any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Waveform.h"

namespace zel {

struct LinkWaveFrame {
  static constexpr size_t kHeaderBytes = 20;
  enum Kind : int32_t { kDetail = 0, kOverview = 1 };

  int32_t deck = 0;
  int32_t track = 0;
  int32_t count = 0;
  int32_t kind = kDetail;
  float columnsPerSecond = 0.0f;
};

// The encoded frame; empty when columns is null or count is 0.
std::vector<uint8_t> encodeLinkWaveFrame(int deck, int trackId, int kind,
                                         const WaveformColumn* columns, size_t count,
                                         double columnsPerSecond);

// The same frame also for no columns: the header alone, with count 0.
std::vector<uint8_t> encodeLinkWaveFrameOrEmpty(int deck, int trackId, int kind,
                                                const WaveformColumn* columns, size_t count,
                                                double columnsPerSecond);

}  // namespace zel
