#pragma once

// The engine's in-memory track collection: tracks with stable ids and one
// playlist tree. It has no lock of its own: the bridge holds its library mutex
// around every call. Pointers handed out stay valid until the next change of
// the track list.

#include <cstdint>
#include <string>
#include <vector>

#include "library/Playlist.h"
#include "library/TrackInfo.h"

namespace zel {

class Library {
 public:
  static constexpr size_t kDefaultSearchLimit = 200;

  TrackInfo* findTrack(int32_t id);
  TrackInfo* findTrackByPath(const std::string& path);
  std::vector<TrackInfo*> tracksForIds(const std::vector<int32_t>& ids);
  std::vector<TrackInfo*> tracksInTree(const Playlist& node);

  // Tracks whose title, artist, album or genre contain the query, folding only
  // A-Z; stops once `limit` tracks are found.
  std::vector<TrackInfo*> search(const std::string& query, size_t limit);

  // Tracks not on the track share whose audio file does not exist.
  int64_t unresolvedCount() const;

  // Replaces the track with the same share fields and path, else appends with
  // a new id. The id is written into `track` too and returned.
  int32_t addOrReplaceTrack(TrackInfo&& track);

  void clear();

  size_t trackCount() const { return tracks_.size(); }
  const TrackInfo& trackAt(size_t index) const { return tracks_[index]; }
  const std::vector<TrackInfo>& tracks() const { return tracks_; }

  Playlist& root() { return root_; }
  const Playlist& root() const { return root_; }

 private:
  int32_t nextId_ = 1;
  std::vector<TrackInfo> tracks_;
  Playlist root_;
};

// False for an empty path; true when the file system reports anything there.
bool fileExists(const std::string& path);

}  // namespace zel
