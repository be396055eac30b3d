#pragma once

// Reader of a rekordbox XML collection export (root "DJ_PLAYLISTS"): product,
// tracks with their tempo marks and cue points, and the playlist tree. Lenient:
// unknown elements, attributes and all character data are ignored. A playlist
// tree nested deeper than a stick's may be is refused, as a stick's is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "library/rekordbox/WholeFile.h"

namespace zel {

struct RekordboxXmlTempo {
  double start = 0.0;  // "Inizio", seconds
  double bpm = 0.0;
  int32_t beat = 1;         // "Battito": position in the bar of the first beat
  int32_t beatsPerBar = 4;  // from "Metro"
};

struct RekordboxXmlMark {
  std::string name;
  int32_t type = 0;  // 0 cue, 1 fade-in, 2 fade-out, 3 load, 4 loop
  double start = 0.0;
  double end = -1.0;  // -1 when the mark has no "End"
  int32_t num = -1;   // hot cue slot, -1 for a memory cue
};

struct RekordboxXmlTrack {
  int32_t trackId = 0;
  std::string name;
  std::string artist;
  std::string album;
  std::string genre;
  std::string composer;
  std::string label;
  std::string remixer;
  std::string comments;
  std::string tonality;
  std::string location;  // a local path
  double averageBpm = 0.0;
  double totalTime = 0.0;  // seconds
  int32_t sampleRate = 0;
  int32_t bitRate = 0;
  int32_t year = 0;
  int32_t rating = 0;
  int32_t playCount = 0;
  int64_t size = 0;
  std::vector<RekordboxXmlTempo> tempos;
  std::vector<RekordboxXmlMark> marks;
  BeatGrid grid;
};

struct RekordboxXmlNode {
  std::string name;
  bool isFolder = false;
  std::vector<int32_t> trackKeys;
  std::vector<RekordboxXmlNode> children;
};

struct RekordboxXml {
  bool ok = false;
  std::string error;
  std::string productName;
  std::string productVersion;
  std::string productCompany;
  std::vector<RekordboxXmlTrack> tracks;  // document order
  RekordboxXmlNode playlists;             // the top node; empty when none
  // Texts whose bytes were not UTF-8 or held characters text may not hold,
  // stored with U+FFFD in their place; locations refused for a NUL byte
  // (which would cut the path short), stored empty.
  int64_t repairedTexts = 0;
  int64_t refusedLocations = 0;

  // The first track with that id, or null.
  const RekordboxXmlTrack* findTrack(int32_t trackId) const;
};

// The most beats one track's tempo marks may produce.
inline constexpr size_t kMaxTempoGridBeats = 200000;

// All functions run on their caller's thread and keep no state.

// Parses an XML text held in memory (data may be null).
RekordboxXml parseRekordboxXml(const char* data, size_t size);
// Reads the file a block at a time: the whole text is never held. `status`
// tells whether the file could be opened and read (Ok also when its text is
// no collection: then `error` says why).
RekordboxXml readRekordboxXmlFile(const std::string& path, WholeFileStatus& status);
RekordboxXml readRekordboxXmlFile(const std::string& path);

// Beats from tempo marks: each mark (20..400 BPM) runs to the next mark's start,
// the last to the track's end.
BeatGrid tempoMarksToGrid(const std::vector<RekordboxXmlTempo>& tempos, double totalTime);

}  // namespace zel
