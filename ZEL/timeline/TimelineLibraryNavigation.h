#pragma once

// Where the timeline's library browser stands in the collection, and the
// rules that follow from it: the page arithmetic, the page label, the nodes
// listed under a place, its title and whether it lists tracks. Plain values,
// any thread.

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/BridgeValues.h"

namespace zel {

// One node of the flattened playlist tree, as the bridge lists it.
struct TimelineLibraryNode {
  int64_t index = 0;
  int64_t parentIndex = -1;
  std::string name;
  bool isFolder = false;
  int64_t trackCount = 0;

  static TimelineLibraryNode from(const BridgePlaylist& playlist);
  bool operator==(const TimelineLibraryNode&) const = default;
};

// The listed page: its first track's position and the length of the whole list.
struct TimelineLibraryPage {
  int64_t offset = 0;
  int64_t total = 0;
  bool operator==(const TimelineLibraryPage&) const = default;
};

// One listed track. The read's id is part of it, so rows of different reads
// never share a key, and a track listed twice gets two keys.
struct TimelineLibraryTrackKey {
  uint64_t request = 0;
  int64_t offset = 0;
  int64_t trackId = 0;
  auto operator<=>(const TimelineLibraryTrackKey&) const = default;
};

struct TimelineLibraryNavigation {
  struct Place {
    enum class Kind { root, allTracks, playlist };
    Kind kind = Kind::root;
    int64_t index = 0;  // the flattened node, for `playlist` only

    static Place playlist(int64_t index) { return {Kind::playlist, index}; }
    bool operator==(const Place& other) const {
      return kind == other.kind && (kind != Kind::playlist || index == other.index);
    }
  };

  std::vector<Place> path{Place{}};

  // The last place; an empty path stands at the root.
  Place current() const { return path.empty() ? Place{} : path.back(); }
  bool operator==(const TimelineLibraryNavigation&) const = default;
};

constexpr int64_t kTimelineLibraryPageSize = 300;

// The offset brought down to a page boundary and pulled back onto the last
// page of a list of `count` tracks.
int64_t libraryClampedStart(int64_t offset, int64_t count);
// One past the page's last track.
int64_t libraryPageEnd(const TimelineLibraryPage& page);
// "301–600 of 1234 tracks" in plain digits whatever the locale; "0 tracks".
std::string libraryPageLabel(const TimelineLibraryPage& page);
// The nodes listed under `place`, in tree order; the tree's root never is.
std::vector<TimelineLibraryNode> libraryChildren(const TimelineLibraryNavigation::Place& place,
                                                 const std::vector<TimelineLibraryNode>& nodes);
std::string libraryTitle(const TimelineLibraryNavigation::Place& place,
                         const std::vector<TimelineLibraryNode>& nodes);
bool libraryShowsTracks(const TimelineLibraryNavigation::Place& place,
                        const std::vector<TimelineLibraryNode>& nodes);
// A node's or track's name as listed: "(untitled)" when empty.
std::string libraryDisplayName(const std::string& name);

}  // namespace zel
