// The application's view of the track library: imports, music folders and
// relinking, paging, stepping, search and the flattened playlist tree. Every
// call holds the library mutex for its whole work.

#include <algorithm>
#include <new>

#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"
#include "bridge/LibraryValues.h"
#include "library/LibraryBrowser.h"

namespace {

// Upper limit handed to the resolver when relinking builds its file index, so that one call cannot
// index without bound.
constexpr int64_t kIndexedFileLimit = 200000;

// Converts in the order given. The list must hold no null pointers, and the callers keep the
// library mutex held while the pointers are in use.
std::vector<BridgeTrack> bridgeTracks(const std::vector<zel::TrackInfo*>& tracks) {
  std::vector<BridgeTrack> made;
  made.reserve(tracks.size());
  for (const zel::TrackInfo* track : tracks) made.push_back(zel::makeBridgeTrack(*track));
  return made;
}

// The playlist tree in pre-order from the root, made afresh so an index
// always means the tree as it is now.
zel::LibraryBrowser flattenedTree(zel::Library& library) {
  zel::LibraryBrowser browser(&library);
  browser.rebuild();
  return browser;
}

// Turns an index that does not fit into -1 instead of letting it wrap: 4294967296 would otherwise
// narrow to 0 and name the first entry.
int32_t entryIndex(int64_t playlistIndex) {
  return playlistIndex < 0 || playlistIndex > INT32_MAX ? -1 : static_cast<int32_t>(playlistIndex);
}

// An import runs on the application's worker, where an exception would end
// the process: a source too large for memory is reported like any failure.
template <typename Import>
BridgeImportSummary guardedImport(Import&& import) {
  // Only a failed allocation becomes a summary; other exceptions still leave this function.
  try {
    return zel::makeImportSummary(import());
  } catch (const std::bad_alloc&) {
    return zel::makeImportSummary(
        zel::ImportSummary::failure("not enough memory to read it — the export may be damaged"));
  }
}

}  // namespace

BridgeImportSummary EngineBridge::importRekordboxUsb(std::string_view stickRoot) {
  std::lock_guard lock(libraryMutex_);
  // The path is copied inside the callable, so a failed allocation there is caught by the guard as
  // well.
  return guardedImport([&] { return library_.importRekordboxUsb(std::string(stickRoot)); });
}

BridgeImportSummary EngineBridge::importRekordboxXml(std::string_view path) {
  std::lock_guard lock(libraryMutex_);
  return guardedImport([&] { return library_.importRekordboxXml(std::string(path)); });
}

void EngineBridge::addMusicRoot(std::string_view path) {
  if (path.empty()) return;
  std::lock_guard lock(libraryMutex_);
  resolver_.addRoot(std::string(path));
}

// Relinks first with what the resolver already knows, and pays for a file index only if tracks are
// still missing, the caller allows it and no names are indexed yet. The result is the missing
// count of the last pass made.
int64_t EngineBridge::relinkBuildingIndex(bool buildIndex) {
  std::lock_guard lock(libraryMutex_);
  zel::RelinkCounts counts = library_.relink(resolver_);
  if (counts.missing > 0 && buildIndex && resolver_.indexedNames() == 0) {
    resolver_.buildIndex(kIndexedFileLimit);
    // The first counts were taken without the index, so a second pass is needed for its names to
    // have any effect.
    counts = library_.relink(resolver_);
  }
  return counts.missing;
}

int64_t EngineBridge::trackCount() {
  std::lock_guard lock(libraryMutex_);
  return static_cast<int64_t>(library_.trackCount());
}

int64_t EngineBridge::unresolvedCount() {
  std::lock_guard lock(libraryMutex_);
  return library_.unresolvedCount();
}

// Returns one page in library order. A negative start counts as 0, while a start past the end or a
// limit of 0 or less gives an empty list.
std::vector<BridgeTrack> EngineBridge::tracksFrom(int64_t start, int64_t limit) {
  std::lock_guard lock(libraryMutex_);
  std::vector<BridgeTrack> tracks;
  const auto count = static_cast<int64_t>(library_.trackCount());
  const int64_t first = std::max<int64_t>(start, 0);
  if (limit <= 0 || first >= count) return tracks;
  // Taking the smaller of the limit and the remainder keeps the sum from overflowing, even for the
  // largest limit. With 100 tracks, start 90 and limit 50, the end is 90 + 10 = 100.
  const int64_t end = first + std::min(limit, count - first);
  for (int64_t at = first; at < end; ++at)
    tracks.push_back(zel::makeBridgeTrack(library_.trackAt(static_cast<size_t>(at))));
  return tracks;
}

// Steps through the library's own track order, not a playlist or search result. Only 1 and -1 are
// accepted as steps.
std::optional<BridgeTrack> EngineBridge::adjacentTrackToTrackId(int64_t trackId,
                                                                int64_t direction) {
  if (direction != 1 && direction != -1) return std::nullopt;
  std::lock_guard lock(libraryMutex_);
  const std::vector<zel::TrackInfo>& tracks = library_.tracks();
  const auto found = std::find_if(tracks.begin(), tracks.end(),
                                  [&](const zel::TrackInfo& track) { return track.id == trackId; });
  if (found == tracks.end()) {
    // An id that is not in the library has no position, so stepping forward begins at the first
    // track and stepping back finds nothing.
    if (direction == 1 && !tracks.empty()) return zel::makeBridgeTrack(tracks.front());
    return std::nullopt;
  }
  const int64_t next = (found - tracks.begin()) + direction;
  // The ends do not wrap: with 10 tracks, stepping forward from position 9 gives 10, which equals
  // the size and returns nothing.
  if (next < 0 || next >= static_cast<int64_t>(tracks.size())) return std::nullopt;
  return zel::makeBridgeTrack(tracks[static_cast<size_t>(next)]);
}

std::vector<BridgeTrack> EngineBridge::search(std::string_view query, int64_t limit) {
  std::lock_guard lock(libraryMutex_);
  // The limit is raised to at least 0 before the cast, because -1 would turn into an enormous
  // unsigned count.
  return bridgeTracks(
      library_.search(std::string(query), static_cast<size_t>(std::max<int64_t>(limit, 0))));
}

std::vector<BridgePlaylist> EngineBridge::playlists() {
  std::lock_guard lock(libraryMutex_);
  std::vector<BridgePlaylist> made;
  const zel::LibraryBrowser tree = flattenedTree(library_);
  // The index given out with each entry is the one playlistTracks expects. It belongs to the tree
  // as flattened by this call, so after the playlists change the same number can name another
  // entry.
  for (const zel::BrowseEntry& entry : tree.entries()) {
    made.push_back({entry.index, entry.parentIndex, entry.depth, entry.isFolder, entry.trackCount,
                    zel::bridgeString(entry.name)});
  }
  return made;
}

std::vector<BridgeTrack> EngineBridge::playlistTracks(int64_t playlistIndex) {
  std::lock_guard lock(libraryMutex_);
  const zel::LibraryBrowser tree = flattenedTree(library_);
  const zel::Playlist* node = tree.node(entryIndex(playlistIndex));
  // An index that names no entry, including the -1 from entryIndex, gives an empty list.
  if (node == nullptr) return {};
  return bridgeTracks(library_.tracksForIds(node->trackIds));
}

// The caller must already hold the library mutex, as this method does not take it. The key and the
// track ids come from one flattened tree, so they describe the same playlist.
EngineBridge::PlaylistRows EngineBridge::playlistRowsLocked(int64_t playlistIndex) {
  const zel::LibraryBrowser tree = flattenedTree(library_);
  return {tree.playlistKey(entryIndex(playlistIndex)), tree.trackIdsOf(entryIndex(playlistIndex))};
}
