#pragma once

// Playlist keys of the set plan: the names from the collection root down to
// the playlist, joined by "/". A "/" or "\" inside a name is escaped with
// "\", so a name can never pass for a folder level. Two keys match when they
// are equal or when the shorter, holding at least one level separator, ends
// the longer at a separator (the same playlist seen from another root).

#include <string>
#include <unordered_set>
#include <vector>

namespace zel {

std::string playlistKey(const std::vector<std::string>& names);
bool keysMatch(const std::string& a, const std::string& b);

// Answers keysMatch against every key added, in time linear in the key's
// length and levels rather than in the number of keys.
class PlaylistKeyIndex {
 public:
  void add(const std::string& key);
  bool matchesAny(const std::string& key) const;

 private:
  std::unordered_set<std::string> keys_;
  // Every tail of an added key that starts after a separator and still holds one.
  std::unordered_set<std::string> tails_;
};

}  // namespace zel
