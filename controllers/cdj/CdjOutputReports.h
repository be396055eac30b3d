#pragma once

// The output reports of the CDJ players: the deck status report (status for
// the CDJ-2000NXS2 and CDJ-3000, display reports for the CDJ-2000NXS and
// CDJ-850), the CDJ-2000NXS text packets, the key report and the fragments
// that carry longer payloads. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controllers/cdj/CdjHidModel.h"

namespace zel {

constexpr size_t kCdjReportBytes = 64;
// The CDJ-850 takes the first 36 bytes of a report.
constexpr size_t kCdj850ReportBytes = 36;

using CdjReport = std::array<uint8_t, kCdjReportBytes>;

struct CdjDeckStatus {
  bool loaded = false;
  bool playing = false;
  bool cuePreviewing = false;
  bool keylock = false;
  bool syncEnabled = false;
  bool isSyncMaster = false;
  bool slipEnabled = false;
  bool reverse = false;
  bool quantise = false;
  bool looping = false;
  uint32_t hotCueMask = 0;
  double position = 0.0;
  double duration = 0.0;
  // Negative: no slip position.
  double slipPosition = -1.0;
  double bpm = 0.0;
  // Rate multiplier, 1 = 0 %.
  double tempo = 1.0;
  double loopBeats = 0.0;
  double beatJumpBeats = 0.0;
  // Beats from the playhead to the main cue, positive when ahead.
  double cueBeats = 0.0;
  bool hasCueBeats = false;
};

// What a deck that shows nothing reports.
constexpr CdjDeckStatus kCdjBlankStatus{};

// The bytes a report is written with for the model.
size_t cdjReportLength(CdjHidModel model);

// Model 3: the CDJ-2000NXS display report; model 4: the CDJ-850 display
// report; any other: the status report.
CdjReport buildCdjStatusReport(CdjHidModel model, const CdjDeckStatus& status);

// CDJ-2000NXS text packets of a UTF-16LE text (at most 63 units are shown).
std::vector<CdjReport> buildCdjTextPackets(uint8_t slot, const uint8_t* utf16le, size_t bytes);

// The key text as stored (first five bytes), in one report.
CdjReport buildCdjKeyReport(const char* key, size_t length);

// Minutes, seconds, milliseconds (little-endian) of a time in 4 bytes; a
// negative or non-finite time counts as 0.
void writeCdjTimeCodeM(uint8_t* out, double seconds);

// How many fragments a payload travels in; 0 when empty or too long.
size_t cdjFragmentCount(size_t payloadBytes);

// Fragment `number` (from 0) of the payload; false, leaving `out` untouched,
// for a null payload or a number past the count.
bool buildCdjFragment(uint8_t type, const uint8_t* payload, size_t payloadBytes, size_t number,
                      CdjReport& out);

}  // namespace zel
