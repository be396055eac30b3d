#pragma once

// The payloads a track upload carries to a player screen: memory cues, hot
// cues, the beat grid and the waveform forms the players take (CDJ-3000
// overview and colour detail, two RGB forms, the CDJ-2000NXS2 overview).
// Pure functions; any thread. Payloads travel as fragments (CdjOutputReports.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/Waveform.h"

namespace zel {

using CdjPayload = std::vector<uint8_t>;

constexpr size_t kCdjMemoryCueBytes = 65;
constexpr size_t kCdjHotCueBytes = 52;
constexpr size_t kCdjHotCues = 8;
constexpr size_t kCdjOverviewColumns = 600;
constexpr size_t kCdjOverviewBytes = 4200;
constexpr size_t kCdjMaxColourColumns = 1900513;
constexpr size_t kCdjMaxRgbColumns = 1267008;
constexpr size_t kCdjRgbPreviewBytes = 3600;
constexpr size_t kNxs2OverviewColumns = 1056;
constexpr size_t kNxs2OverviewBytes = 4224;

// Type 0x2D: the first ten valid times; fillers for the rest.
CdjPayload encodeCdjMemoryCues(int32_t trackId, const double* seconds, size_t count);
// Type 0x30: pads whose mask bit is set and whose time is valid.
CdjPayload encodeCdjHotCues(int32_t trackId, uint32_t mask, const float* seconds);
// Type 0x2F: 2 + 4 bytes per beat (at most 65535 beats).
CdjPayload encodeCdjBeats(const Beat* beats, size_t count);

// Each is empty for an empty waveform (and beyond the column limits).
CdjPayload encodeCdjOverview(const Waveform& waveform);
CdjPayload encodeCdjColourWaveform(const Waveform& waveform);
CdjPayload encodeCdjRgbWaveform(const Waveform& waveform);
CdjPayload encodeCdjRgbPreview(const Waveform& waveform);
CdjPayload encodeNxs2Overview(const Waveform& waveform);

// The statistics line of an NXS2 overview, to the engine log.
void logNxs2Overview(int32_t deck, const Waveform& waveform, const CdjPayload& overview);

}  // namespace zel
