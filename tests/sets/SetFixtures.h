#pragma once

// Set documents built in code for the set tests, the fuzz corpus and the
// benchmarks, and the committed golden files they are compared against.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sets/SetDocument.h"

namespace zel::test {

// Every member in use: relative and absolute media, both kinds, a name with
// control bytes, '/', an en dash and a four-byte character, and the numbers
// -0, 0.1 and 1e-05 whose text has a fixed form.
inline SetDocument fullSet() {
  SetDocument set;
  set.id = "set-1";
  set.name = "Tab\tand \x01\x1F \"q\" \\ a/b \xE2\x80\x93 \xF0\x9F\x8E\xB5";
  set.baseBpm = 126.5;
  set.durationSeconds = 3600.0;
  set.playbackMode = kSetModeAutomatic;
  set.media = {{"m1", "Music/One.wav", "One", 200.5, 128.0, kSetKindAudio},
               {"m2", "/abs/clip.mp4", "", 60.0, 0.0, kSetKindVideo}};
  set.lanes = {{"a1", "Audio 1", kSetKindAudio},
               {"a2", "Audio 2", kSetKindAudio},
               {"v1", "Video 1", kSetKindVideo}};
  set.clips = {{"c1", "m1", "a1", -0.0, 1e-05, 0.1},
               {"c2", "m1", "a2", 64.0, 10.0, 200.5},
               {"c3", "m2", "v1", 32.0, 0.0, 30.0}};
  return set;
}

// The smallest valid set: one lane, nothing else.
inline SetDocument minimalSet() {
  SetDocument set;
  set.id = "s";
  set.name = "Empty";
  set.lanes = {{"l", "Audio 1", kSetKindAudio}};
  return set;
}

// A set of `clipCount` audio clips over `mediaCount` media and `laneCount`
// audio lanes, one clip every 36 s on each lane.
inline SetDocument largeSet(size_t clipCount, size_t mediaCount, size_t laneCount) {
  SetDocument set;
  set.id = "large";
  set.name = "Large set";
  set.durationSeconds = kMaxSetSeconds;
  for (size_t i = 0; i < mediaCount; ++i) {
    set.media.push_back({"m" + std::to_string(i), "/music/track " + std::to_string(i) + ".wav",
                         "Track " + std::to_string(i), 180.25, 124.0 + double(i % 8), kSetKindAudio});
  }
  for (size_t i = 0; i < laneCount; ++i) {
    set.lanes.push_back({"l" + std::to_string(i), "Audio " + std::to_string(i + 1), kSetKindAudio});
  }
  for (size_t i = 0; i < clipCount; ++i) {
    const double start = double(i / laneCount) * 72.0;  // 36 s apart: no overlap on a lane
    set.clips.push_back({"c" + std::to_string(i), "m" + std::to_string(i % mediaCount),
                         "l" + std::to_string(i % laneCount), start, 0.5, 30.125});
  }
  return set;
}

inline std::filesystem::path setDataDir() {
  return std::filesystem::path(ZEL_SOURCE_DIR) / "tests" / "sets" / "data";
}

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zel::test
