#pragma once

// One row of the library browse list: a playlist or folder entry, a track, the
// row that goes up one level, or the row that opens all tracks. Its identity
// is its offset in the full list of the current place (0: the first row).

#include <cstdint>
#include <variant>

#include "bridge/BridgeValues.h"

namespace zel {

struct BrowseRow {
  enum class Kind { Playlist, Track, Up, AllTracks };

  int64_t offset = 0;
  Kind kind = Kind::Up;
  std::variant<std::monostate, BridgePlaylist, BridgeTrack> payload;
};

// The set plan group mark of one track row of the open playlist.
struct BrowseGroupMark {
  int64_t groupId = 0;  // from 1; 0: in no group
  bool first = false;
  bool last = false;
  int64_t size = 0;
  bool operator==(const BrowseGroupMark&) const = default;
};

}  // namespace zel
