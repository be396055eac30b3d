#pragma once

// Builds a track's three-band waveform from decoded audio, and reduces a
// waveform to fewer columns for overviews. Loader worker thread (building) or
// any thread (reducing); both read their input only.

#include <cstdint>

#include "engine/Waveform.h"

namespace zel {

// `samples` are interleaved stereo 16-bit, `frames` * 2 values. Empty (at 150
// columns per second) when there is no audio or less than a frame per column.
Waveform buildThreeBandWaveform(const int16_t* samples, uint64_t frames, double sampleRate,
                                double columnsPerSecond);

// At most `count` columns: each output column takes the loudest height of its
// input range and the height-weighted mean of its bands.
Waveform resampleWaveformColumns(const Waveform& waveform, uint64_t count);

}  // namespace zel
