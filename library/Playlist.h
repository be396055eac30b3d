#pragma once

// One node of the library's playlist tree. A folder normally has children and a
// playlist track ids, but every operation handles both lists of every node.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Deepest folder nesting an import takes: the tree is walked and freed
// recursively, and a hostile file nesting thousands of folders would overflow
// the stack.
constexpr size_t kMaxPlaylistDepth = 512;

// The sentence an import refuses a tree deeper than kMaxPlaylistDepth with.
std::string playlistsTooDeepError();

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
