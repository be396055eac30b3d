#pragma once

// The library's record of one track: metadata and paths only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/TrackCue.h"

namespace zel {

struct TrackInfo {
  int32_t id = 0;  // from 1 upward; 0 in a record not yet added
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string label;
  std::string key;           // as the source gave it; parsed by the track loader
  std::string path;          // stored path
  std::string resolvedPath;  // found by relink; empty when none
  std::string shareSource;   // non-empty: fetched over the track share
  std::string shareKey;
  std::string analysisPath;  // ANLZ .DAT file; empty when none
  double bpm = 0.0;
  double durationSeconds = 0.0;
  int32_t sampleRate = 0;
  int32_t bitrate = 0;
  int32_t year = 0;
  int32_t rating = 0;
  int32_t playCount = 0;
  BeatGrid grid;
  std::vector<TrackCue> cues;

  // The one rule for a track's audio file: the relinked path when there is one.
  const std::string& audioPath() const { return resolvedPath.empty() ? path : resolvedPath; }
};

// The track's name for lists.
std::string trackDisplayName(const TrackInfo& track);

}  // namespace zel
