#pragma once

// A scripted collection for the browser's tests: tracks 1..n in collection
// order and a small playlist tree under its root node:
//   1 Sets (folder) > 2 Early (3 tracks), 3 Late (10 tracks); 4 Big (400
//   tracks); 5 Empty.

#include <string>

#include "ZEL/AppRig.h"

namespace zel::test {

inline BridgeTrack browseTrack(int64_t id) {
  BridgeTrack track;
  track.trackId = id;
  track.title = "T" + std::to_string(id);
  track.artist = "A" + std::to_string(id);
  return track;
}

inline BridgePlaylist browseEntry(int64_t index, int64_t parent, bool folder, std::string name,
                                  int64_t tracks = 0) {
  return {index, parent, parent == 0 ? 0 : 1, folder, tracks, std::move(name)};
}

// Playlist tracks are the collection's, from `first` on.
inline std::vector<BridgeTrack> browseTracks(int64_t first, int64_t count) {
  std::vector<BridgeTrack> tracks;
  for (int64_t id = first; id < first + count; ++id) tracks.push_back(browseTrack(id));
  return tracks;
}

inline void fillCollection(RecordingBridge& bridge, int64_t trackCount = 1000) {
  bridge.tracks = browseTracks(1, trackCount);
  bridge.tree = {browseEntry(0, -1, true, "ROOT"),     browseEntry(1, 0, true, "Sets"),
                 browseEntry(2, 1, false, "Early", 3), browseEntry(3, 1, false, "Late", 10),
                 browseEntry(4, 0, false, "Big", 400), browseEntry(5, 0, false, "Empty")};
  bridge.playlistContents = {
      {2, browseTracks(11, 3)}, {3, browseTracks(21, 10)}, {4, browseTracks(101, 400)}};
}

// Eight idle decks, as the first refresh after a start publishes them.
inline void giveDecks(EngineModel& engine) {
  std::vector<DeckModel> decks;
  for (int64_t index = 0; index < EngineModel::kDecks; ++index)
    decks.push_back(DeckModel::initial(index));
  EngineModelTestAccess::setDecks(engine, decks);
}

inline BrowseRow rowAt(EngineModel& engine, int64_t offset) {
  const std::optional<BrowseRow> row = engine.browseRowKind(offset);
  EXPECT_TRUE(row.has_value()) << offset;
  return row.value_or(BrowseRow{});
}

}  // namespace zel::test
