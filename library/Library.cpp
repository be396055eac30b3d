/*
 * Holds the imported tracks, hands out their ids and answers lookups by id, path, playlist tree
 * and search text. Tracks enter through addOrReplaceTrack, which overwrites in place or appends,
 * because both the match key index and the search column refer to tracks by their position in
 * tracks_. An overwrite only marks the search column stale, and the next search rebuilds it.
 * Separately, FileExistence answers repeated questions about files in one folder from a single
 * listing.
 */
#include "library/Library.h"

#include <dirent.h>
#include <sys/stat.h>

#include "library/PathResolver.h"

namespace zel {

TrackInfo* Library::findTrack(int32_t id) {
  // Ids are handed out in append order, so a track usually sits at id - 1.
  if (id >= 1 && static_cast<size_t>(id) <= tracks_.size() && tracks_[static_cast<size_t>(id) - 1].id == id) {
    return &tracks_[static_cast<size_t>(id) - 1];
  }
  for (TrackInfo& track : tracks_) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

TrackInfo* Library::findTrackByPath(const std::string& path) {
  for (TrackInfo& track : tracks_) {
    if (track.path == path) return &track;
  }
  return nullptr;
}

// Keeps the order and repeats of ids but skips unknown ones, so the result can be shorter and its
// positions need not match.
std::vector<TrackInfo*> Library::tracksForIds(const std::vector<int32_t>& ids) {
  std::vector<TrackInfo*> found;
  found.reserve(ids.size());
  for (int32_t id : ids) {
    if (TrackInfo* track = findTrack(id)) found.push_back(track);
  }
  return found;
}

// Depth first: a node's own tracks, then each child's. A track in two playlists appears twice.
std::vector<TrackInfo*> Library::tracksInTree(const Playlist& node) {
  std::vector<TrackInfo*> found = tracksForIds(node.trackIds);
  for (const Playlist& child : node.children) {
    std::vector<TrackInfo*> below = tracksInTree(child);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

std::vector<TrackInfo*> Library::search(const std::string& query, size_t limit) {
  std::vector<TrackInfo*> found;
  if (query.empty()) return found;
  if (searchStale_) {
    searchColumn_.clear();
    for (const TrackInfo& track : tracks_) searchColumn_.append(track);
    searchStale_ = false;
  }
  for (size_t index : searchColumn_.find(foldCase(query), limit)) found.push_back(&tracks_[index]);
  return found;
}

int64_t Library::unresolvedCount() const {
  int64_t missing = 0;
  for (const TrackInfo& track : tracks_) {
    if (isMissing(track)) ++missing;
  }
  return missing;
}

// Share fields and stored path; a length-prefixed join so no two differ only
// in where one field ends.
std::string Library::matchKey(const TrackInfo& track) {
  // Sizes keep the fields apart: "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
  // The path comes last and needs no size.
  std::string key;
  for (const std::string* field : {&track.shareSource, &track.shareKey}) {
    key += std::to_string(field->size());
    key += ':';
    key += *field;
  }
  key += track.path;
  return key;
}

// A track with a known key takes over the old id, so playlists that list the id still find it. One
// without a path is not indexed and is appended each time.
int32_t Library::addOrReplaceTrack(TrackInfo&& track) {
  if (!track.path.empty()) {
    std::string key = matchKey(track);
    const auto found = byMatchKey_.find(key);
    if (found != byMatchKey_.end()) {
      TrackInfo& existing = tracks_[found->second];
      track.id = existing.id;
      existing = std::move(track);
      searchStale_ = true;  // refolded once, at the next search
      return existing.id;
    }
    // Must run before the push_back, while size() is still the position this track will get.
    byMatchKey_.emplace(std::move(key), tracks_.size());
  }
  track.id = nextId_++;
  // A stale column is skipped, since its rebuild will include this track. The append has to come
  // before the track is moved from.
  if (!searchStale_) searchColumn_.append(track);
  tracks_.push_back(std::move(track));
  return tracks_.back().id;
}

RelinkCounts Library::relink(PathResolver& resolver) {
  RelinkCounts counts;
  for (TrackInfo& track : tracks_) {
    if (fileExists(track.audioPath())) {
      ++(track.resolvedPath.empty() ? counts.present : counts.relinked);
      continue;
    }
    // A shared track without a local file is left as it is and enters none of the counts.
    if (!track.shareSource.empty()) continue;
    track.resolvedPath = resolver.resolve(track.path);
    ++(track.resolvedPath.empty() ? counts.missing : counts.relinked);
  }
  counts.rules = resolver.rules();
  return counts;
}

void Library::clear() {
  byMatchKey_.clear();
  tracks_.clear();
  searchColumn_.clear();
  searchStale_ = false;
  root_ = Playlist{};
  sources_.clear();
  labelled_.clear();
  // Restarting at 1 keeps the id - 1 shortcut in findTrack working for the next import.
  nextId_ = 1;
}

bool isMissing(const TrackInfo& track) {
  return track.shareSource.empty() && !fileExists(track.audioPath());
}

// Remembers each folder, so a missing one costs a single check for all its files. Once a folder is
// listed, plain names are answered from memory, and files added later go unseen.
bool FileExistence::exists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return fileExists(path);
  const std::string_view folderPath = std::string_view(path).substr(0, slash);
  auto known = folders_.find(folderPath);
  if (known == folders_.end()) {
    std::string name(folderPath);
    Folder folder;
    folder.present = fileExists(name);
    known = folders_.emplace(std::move(name), std::move(folder)).first;
  }
  Folder& folder = known->second;
  if (!folder.present) return false;
  if (!folder.listed && ++folder.asked > 1) list(known->first, folder);
  if (!folder.listed) return fileExists(path);
  const std::string_view name = std::string_view(path).substr(slash + 1);
  // The listing leaves out dot entries and has no empty name, so these go to the file system.
  if (name.empty() || name == "." || name == "..") return fileExists(path);
  if (folder.names.contains(name)) return true;
  // A link may point at nothing, so its name alone does not prove that the file exists.
  return folder.links.contains(name) && fileExists(path);
}

void FileExistence::list(const std::string& path, Folder& folder) {
  DIR* entries = ::opendir(path.c_str());
  if (entries == nullptr) return;  // each file is asked about on its own
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Some file systems report no entry type; those names are checked like links.
    const bool plain = entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN;
    (plain ? folder.names : folder.links).emplace(name);
  }
  ::closedir(entries);
  folder.listed = true;
}

// True for folders as well as files. Any stat failure, such as a denied folder or a dangling link,
// counts as absent.
bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace zel
