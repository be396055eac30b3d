/*
 * Turns a place in the collection and the flattened node list into what the library panel shows,
 * and does its page arithmetic. The functions keep no state and work only on their arguments, so
 * the caller must pass a place and a node list that belong together. A playlist place is looked up
 * by index on each call; when the list no longer has it, it yields no children, no tracks and a
 * stock title.
 */
#include "ZEL/timeline/TimelineLibraryNavigation.h"

#include <algorithm>

namespace zel {
namespace {

using Place = TimelineLibraryNavigation::Place;

// The result points into `nodes`, so it holds only while that vector is unchanged; null when no
// node has the index.
const TimelineLibraryNode* findNode(const std::vector<TimelineLibraryNode>& nodes, int64_t index) {
  const auto found = std::find_if(nodes.begin(), nodes.end(),
                                  [index](const auto& node) { return node.index == index; });
  return found == nodes.end() ? nullptr : &*found;
}

bool hasNode(const std::vector<TimelineLibraryNode>& nodes, int64_t index, bool folder) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
    return node.index == index && node.isFolder == folder;
  });
}

}  // namespace

TimelineLibraryNode TimelineLibraryNode::from(const BridgePlaylist& playlist) {
  return {playlist.index, playlist.parentIndex, playlist.name, playlist.isFolder,
          playlist.trackCount};
}

// Offset 950 in a list of 700 gives page 3, last page 2, so 600. The `count - 1` keeps a full last
// page from being followed by an empty one: 600 tracks end at page 1, start 300. A negative offset
// or an empty list gives 0.
int64_t libraryClampedStart(int64_t offset, int64_t count) {
  const int64_t page = std::max<int64_t>(offset, 0) / kTimelineLibraryPageSize;
  const int64_t lastPage = std::max<int64_t>(count - 1, 0) / kTimelineLibraryPageSize;
  return kTimelineLibraryPageSize * std::min(page, lastPage);
}

// At offset 1200 of 1234 only 34 tracks remain, so the end is 1234 and not 1500.
int64_t libraryPageEnd(const TimelineLibraryPage& page) {
  return page.offset + std::min(page.total - page.offset, kTimelineLibraryPageSize);
}

std::string libraryPageLabel(const TimelineLibraryPage& page) {
  if (page.total == 0) return "0 tracks";
  return std::to_string(page.offset + 1) + "\xE2\x80\x93" + std::to_string(libraryPageEnd(page)) +
         " of " + std::to_string(page.total) + " tracks";
}

std::vector<TimelineLibraryNode> libraryChildren(const Place& place,
                                                 const std::vector<TimelineLibraryNode>& nodes) {
  int64_t parent = 0;
  switch (place.kind) {
    case Place::Kind::allTracks:
      return {};
    case Place::Kind::playlist:
      // Only a folder has children; a plain playlist or a vanished index lists nothing.
      if (!hasNode(nodes, place.index, true)) return {};
      parent = place.index;
      break;
    case Place::Kind::root:
      break;
  }
  std::vector<TimelineLibraryNode> children;
  // Top-level nodes carry parent 0. The test for `index > 0` keeps the tree's root out of its own
  // listing.
  std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(children),
               [parent](const auto& n) { return n.index > 0 && n.parentIndex == parent; });
  return children;
}

std::string libraryTitle(const Place& place, const std::vector<TimelineLibraryNode>& nodes) {
  switch (place.kind) {
    case Place::Kind::root:
      return "Playlists & folders";
    case Place::Kind::allTracks:
      return "All tracks";
    case Place::Kind::playlist:
      break;
  }
  const TimelineLibraryNode* node = findNode(nodes, place.index);
  return node == nullptr ? "Playlist" : libraryDisplayName(node->name);
}

bool libraryShowsTracks(const Place& place, const std::vector<TimelineLibraryNode>& nodes) {
  switch (place.kind) {
    case Place::Kind::root:
      return false;
    case Place::Kind::allTracks:
      return true;
    case Place::Kind::playlist:
      break;
  }
  return hasNode(nodes, place.index, false);
}

std::string libraryDisplayName(const std::string& name) {
  return name.empty() ? "(untitled)" : name;
}

}  // namespace zel
