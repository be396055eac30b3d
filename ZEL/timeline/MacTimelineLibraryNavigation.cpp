/*
 * Pure rules for browsing the library: which nodes a place contains, whether it shows tracks, what
 * it is called, and where a page starts and ends. The functions work only on the place, nodes and
 * page passed in and keep no state. Folder and playlist places are told apart by looking up their
 * index in the node list, so the answers follow the list given.
 */
#include "ZEL/timeline/MacTimelineLibraryNavigation.h"

#include <algorithm>

namespace zel {
namespace {

using Place = MacTimelineLibraryNavigation::Place;

const MacTimelineLibraryNode* findNode(const std::vector<MacTimelineLibraryNode>& nodes,
                                       int64_t index) {
  const auto found = std::find_if(nodes.begin(), nodes.end(),
                                  [index](const auto& node) { return node.index == index; });
  return found == nodes.end() ? nullptr : &*found;
}

// The kind has to match as well, so an index missing from the list is neither a folder nor a
// playlist: it has no children and shows no tracks.
bool hasNode(const std::vector<MacTimelineLibraryNode>& nodes, int64_t index, bool folder) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
    return node.index == index && node.isFolder == folder;
  });
}

}  // namespace

MacTimelineLibraryNode MacTimelineLibraryNode::from(const ZELMacPlaylist& playlist) {
  return {playlist.index, playlist.parentIndex, playlist.name, playlist.isFolder,
          playlist.trackCount};
}

// Rounds down to a page boundary and stops at the last page with tracks. With page size P, offset
// 2P + 5 and count P + 1 give P * min(2, 1) = P. A negative offset or an empty list gives 0.
int64_t libraryClampedStart(int64_t offset, int64_t count) {
  const int64_t page = std::max<int64_t>(offset, 0) / kMacTimelineLibraryPageSize;
  const int64_t lastPage = std::max<int64_t>(count - 1, 0) / kMacTimelineLibraryPageSize;
  return kMacTimelineLibraryPageSize * std::min(page, lastPage);
}

int64_t libraryPageEnd(const MacTimelineLibraryPage& page) {
  return page.offset + std::min(page.total - page.offset, kMacTimelineLibraryPageSize);
}

std::string libraryPageLabel(const MacTimelineLibraryPage& page) {
  // Without this case an empty page would read as starting at track 1 and ending at 0.
  if (page.total == 0) return "0 tracks";
  return std::to_string(page.offset + 1) + "\xE2\x80\x93" + std::to_string(libraryPageEnd(page)) +
         " of " + std::to_string(page.total) + " tracks";
}

std::vector<MacTimelineLibraryNode> libraryChildren(const Place& place,
                                                    const std::vector<MacTimelineLibraryNode>& nodes) {
  int64_t parent = 0;
  switch (place.kind) {
    case Place::Kind::allTracks:
      return {};
    case Place::Kind::playlist:
      if (!hasNode(nodes, place.index, true)) return {};
      parent = place.index;
      break;
    case Place::Kind::root:
      break;
  }
  std::vector<MacTimelineLibraryNode> children;
  // Index 0 stands for the root as a parent, so a node that itself has index 0 is never listed.
  std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(children), [parent](const auto& n) {
    return n.index > 0 && n.parentIndex == parent;
  });
  return children;
}

std::string libraryTitle(const Place& place, const std::vector<MacTimelineLibraryNode>& nodes) {
  switch (place.kind) {
    case Place::Kind::root:
      return "Playlists & folders";
    case Place::Kind::allTracks:
      return "All tracks";
    case Place::Kind::playlist:
      break;
  }
  const MacTimelineLibraryNode* node = findNode(nodes, place.index);
  return node == nullptr ? "Playlist" : libraryDisplayName(node->name);
}

bool libraryShowsTracks(const Place& place, const std::vector<MacTimelineLibraryNode>& nodes) {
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
