#pragma once

// One cue point of a track: the same record in library tracks and in the track
// assets that decks play.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

enum TrackCueKind : uint8_t {
  kMemoryCue = 0,
  kHotCue = 1,
  kLoopCue = 2,
  kFadeInCue = 3,
  kFadeOutCue = 4,
  kLoadCue = 5,
};

struct TrackCue {
  uint8_t kind = kMemoryCue;
  int32_t hotCue = -1;  // hot cue slot from 0, -1 for none
  double start = 0.0;   // seconds
  double end = 0.0;     // seconds; the end of a loop
  std::string name;
};

// Where a freshly loaded track starts: the first load cue, else the first
// memory cue, else 0 seconds.
inline double mainCueSeconds(const std::vector<TrackCue>& cues) {
  for (const TrackCue& cue : cues) {
    if (cue.kind == kLoadCue) return cue.start;
  }
  for (const TrackCue& cue : cues) {
    if (cue.kind == kMemoryCue) return cue.start;
  }
  return 0.0;
}

// The first hot cue in the given slot, or null.
inline const TrackCue* findHotCue(const std::vector<TrackCue>& cues, int32_t slot) {
  for (const TrackCue& cue : cues) {
    if (cue.kind == kHotCue && cue.hotCue == slot) return &cue;
  }
  return nullptr;
}

}  // namespace zel
