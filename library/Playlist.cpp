/*
 * Counts the entries of a playlist tree recursively and places a playlist among a parent's
 * children by name.
 */
#include "library/Playlist.h"

namespace zel {

std::string playlistsTooDeepError() {
  return "playlist folders nested deeper than " + std::to_string(kMaxPlaylistDepth) + " levels";
}

int64_t Playlist::trackCount(const Playlist& node) {
  auto count = static_cast<int64_t>(node.trackIds.size());
  for (const Playlist& child : node.children) count += trackCount(child);
  return count;
}

void Playlist::putChild(Playlist& parent, Playlist playlist) {
  for (Playlist& child : parent.children) {
    // The first child of that name is overwritten in place, so it keeps its position in the
    // display order.
    if (child.name == playlist.name) {
      child.isFolder = playlist.isFolder;
      child.trackIds = std::move(playlist.trackIds);
      child.children = std::move(playlist.children);
      return;
    }
  }
  parent.children.push_back(std::move(playlist));
}

}  // namespace zel
