#pragma once

// What a player screen is told of the track on a deck. The bridge keeps one
// per deck, refreshed from the library and the track loader, and hands all
// sixteen to CdjHidSource::publish every frame.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/Waveform.h"

namespace zel {

struct CdjHidTrackData {
  int32_t trackId = 0;  // library track id, 0 when none
  std::shared_ptr<const Waveform> waveform;
  std::string title;  // UTF-8
  std::string artist;
  std::string album;
  std::string genre;
  std::string key;
  double bpm = 0.0;
  uint32_t hotCueMask = 0;  // bit n: hot cue n exists
  std::array<float, 8> hotCueSeconds{};
  std::vector<double> memoryCueSeconds;
  std::vector<Beat> beatGrid;
};

// One row of a browse list on a CDJ-3000 screen.
struct CdjBrowseRow {
  int32_t kind = 0;
  bool f = false;  // a folder
  bool s = false;  // selected
  std::string title;
};

}  // namespace zel
