#pragma once

// One decoded track ready for a deck. Built on a loader thread, owned by a deck
// while loaded, handed back through the engine's retired ring and freed on the
// main thread. Nothing in it changes while the engine holds it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/TrackCue.h"
#include "engine/source/SampleSource.h"

namespace zel {

struct TrackAsset {
  int32_t trackId = 0;  // library track id; 0 for a track loaded by path
  std::string path;     // the audio file as the load named it (a share fetch's local copy)
  std::unique_ptr<SampleSource> source;  // may be empty
  BeatGrid grid;
  std::vector<TrackCue> cues;
  bool stemsAttached = false;  // source is a stem source
  uint8_t stemQuality = 0;     // 0 spectral, 1 neural
  int8_t keyIndex = -1;        // pitch class 0..11 of the key, -1 none
  bool keyMinor = false;
};

}  // namespace zel
