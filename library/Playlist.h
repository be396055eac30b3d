#pragma once

// One node of the library's playlist tree. A folder normally has children and a
// playlist track ids, but every operation handles both lists of every node.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct Playlist {
  std::string name;
  bool isFolder = false;
  std::vector<int32_t> trackIds;  // in playlist order; duplicates allowed
  std::vector<Playlist> children;  // in display order

  // Entries of this node and of everything below it, duplicates counted.
  static int64_t trackCount(const Playlist& node);

  // Replaces the contents of the child of the same name, else appends.
  static void putChild(Playlist& parent, Playlist playlist);
};

}  // namespace zel
