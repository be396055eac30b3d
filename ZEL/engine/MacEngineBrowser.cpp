// The library browser: a stack of places over the bridge's collection, the
// rows of the place on top (the whole collection only a page at a time), a
// highlighted row and a target deck. Main thread only.

#include <algorithm>

#include "ZEL/engine/MacEngine.h"

namespace zel {
namespace {

using Place = MacEngine::BrowsePlace;

const char* const kSelectedNotQueued = "Could not queue the selected track.";

MacBrowseRow playlistRow(int64_t offset, const ZELMacPlaylist& playlist) {
  return {offset, MacBrowseRow::Kind::Playlist, playlist};
}

// The offset is the row's place in the whole listing, not its position in browseRows_, which may
// hold just one page.
MacBrowseRow trackRow(int64_t offset, const ZELMacTrack& track) {
  return {offset, MacBrowseRow::Kind::Track, track};
}

// Row 0 of a place carries no payload: it is All tracks at the root and Up elsewhere. Check the
// kind before reading a row's payload with std::get, which throws on the wrong type.
MacBrowseRow firstRow(MacBrowseRow::Kind kind) {
  return {0, kind, std::monostate{}};
}

// Returns a copy, so the list may be a temporary. Callers pass a row offset less one, since row 0
// is not a list entry; an index out of range gives nothing.
template <typename T>
std::optional<T> entryAt(const std::vector<T>& list, int64_t index) {
  if (index < 0 || index >= int64_t(list.size())) return std::nullopt;
  return list[size_t(index)];
}

}  // namespace

// An empty stack reads as the root, so callers need no check of their own. The reference points
// into browseStack_ and is good only until the stack changes.
const MacEngine::BrowsePlace& MacEngine::currentPlace() const {
  static const BrowsePlace root{};
  return browseStack_.empty() ? root : browseStack_.back();
}

void MacEngine::reloadBrowser() {
  browseLibraryReady_ = true;
  publish(libraryPlaylists_, bridge_->playlists(), &MacEngine::libraryPlaylistsChanged);
  // A negative count from the bridge is taken as an empty collection, so the page arithmetic can
  // rely on zero or more.
  publish(libraryTrackCount_, std::max<int64_t>(bridge_->trackCount(), 0),
          &MacEngine::libraryTrackCountChanged);
  cachedTracks_.clear();
  cachedTrackOrigin_ = 0;
  // Playlist indexes on the old stack belong to the collection as it was before, so browsing
  // starts again at the root.
  browseStack_ = {BrowsePlace{}};
  publish(browseIndex_, int64_t{0}, &MacEngine::browseIndexChanged);
  // An empty collection shows no rows at all, not even All tracks, which rebuildBrowseRows would
  // add.
  if (libraryTrackCount_ == 0 && rootPlaylists().empty()) {
    publish(browseCount_, int64_t{0}, &MacEngine::browseCountChanged);
    setBrowseRows({});
    publish(browsePathTitle_, QStringLiteral("Playlists"), &MacEngine::browsePathTitleChanged);
    return;
  }
  rebuildBrowseRows();
}

// The test is on index and not on parentIndex, so playlists inside folders are listed here too.
std::vector<ZELMacPlaylist> MacEngine::rootPlaylists() const {
  std::vector<ZELMacPlaylist> entries;
  std::copy_if(libraryPlaylists_.begin(), libraryPlaylists_.end(), std::back_inserter(entries),
               [](const ZELMacPlaylist& entry) { return entry.index > 0; });
  return entries;
}

// Direct children only; deeper levels appear when their own folder is opened.
std::vector<ZELMacPlaylist> MacEngine::childPlaylists(int64_t folder) const {
  std::vector<ZELMacPlaylist> entries;
  std::copy_if(libraryPlaylists_.begin(), libraryPlaylists_.end(), std::back_inserter(entries),
               [folder](const ZELMacPlaylist& entry) { return entry.parentIndex == folder; });
  return entries;
}

void MacEngine::setBrowseRows(std::vector<MacBrowseRow> rows) {
  // Rows carry no equality of their own: a rebuild always republishes.
  browseRows_ = std::move(rows);
  emit browseRowsChanged();
}

// Reads browseCount_, so the new count must be published before this is called. With no rows the
// highlight goes to 0.
void MacEngine::clampBrowseIndex() {
  publish(browseIndex_,
          std::clamp<int64_t>(browseIndex_, 0, std::max<int64_t>(browseCount_ - 1, 0)),
          &MacEngine::browseIndexChanged);
}

// Fills the rows for the place on top of the stack. Root, folder and playlist load every row and
// share the publishing at the end; All tracks publishes for itself and returns early, because its
// count is far from the number of rows it holds.
void MacEngine::rebuildBrowseRows() {
  const BrowsePlace place = currentPlace();
  auto placeName = [this](int64_t index, const char* fallback) {
    for (const ZELMacPlaylist& entry : libraryPlaylists_) {
      if (entry.index == index) return QString::fromStdString(entry.name);
    }
    return QString::fromUtf8(fallback);
  };
  std::vector<MacBrowseRow> rows;
  QString title;
  switch (place.kind) {
    case Place::Kind::Root: {
      cachedTracks_.clear();
      const std::vector<ZELMacPlaylist> entries = rootPlaylists();
      rows.push_back(firstRow(MacBrowseRow::Kind::AllTracks));
      // The size before each push is the new row's offset: All tracks took 0, so the first
      // playlist gets 1 and list entry n sits at offset n + 1.
      for (const ZELMacPlaylist& entry : entries)
        rows.push_back(playlistRow(int64_t(rows.size()), entry));
      title = QStringLiteral("Playlists");
      break;
    }
    case Place::Kind::Folder: {
      cachedTracks_.clear();
      rows.push_back(firstRow(MacBrowseRow::Kind::Up));
      for (const ZELMacPlaylist& entry : childPlaylists(place.index)) {
        rows.push_back(playlistRow(int64_t(rows.size()), entry));
      }
      title = placeName(place.index, "Folder");
      break;
    }
    case Place::Kind::Playlist:
      // A playlist is cached whole from origin 0, so browseRowKind can answer for it without
      // asking the bridge.
      cachedTracks_ = bridge_->playlistTracks(place.index);
      cachedTrackOrigin_ = 0;
      rows.push_back(firstRow(MacBrowseRow::Kind::Up));
      for (const ZELMacTrack& track : cachedTracks_)
        rows.push_back(trackRow(int64_t(rows.size()), track));
      title = placeName(place.index, "Playlist");
      break;
    case Place::Kind::AllTracks:
      // The count covers the whole collection plus the Up row, although browseRows_ will hold one
      // page.
      publish(browseCount_, libraryTrackCount_ + 1, &MacEngine::browseCountChanged);
      publish(browsePathTitle_, QStringLiteral("All tracks"), &MacEngine::browsePathTitleChanged);
      refreshTrackPage();
      clampBrowseIndex();
      refreshGroupMarks();
      return;
  }
  publish(browseCount_, int64_t(rows.size()), &MacEngine::browseCountChanged);
  publish(browsePathTitle_, title, &MacEngine::browsePathTitleChanged);
  setBrowseRows(std::move(rows));
  clampBrowseIndex();
  refreshGroupMarks();
}

void MacEngine::refreshTrackPage() {
  std::vector<MacBrowseRow> rows{firstRow(MacBrowseRow::Kind::Up)};
  if (libraryTrackCount_ <= 0) {
    cachedTracks_.clear();
    cachedTrackOrigin_ = 0;
    setBrowseRows(std::move(rows));
    return;
  }
  // Turns the highlighted row into a track number counted from 0: row 1 is track 0, and the Up row
  // counts as track 0 too. An index past the end is held to the last track, so this also works
  // before clampBrowseIndex has run.
  const int64_t cursor = std::min(libraryTrackCount_ - 1, std::max<int64_t>(browseIndex_ - 1, 0));
  // The page start is held inside the collection, so the last page stays full. With 1000 tracks
  // and a page of 90, row 500 is track 499 and the page starts at 469; row 1000 would give 969 and
  // is held to 910.
  const int64_t page = std::min(libraryTrackCount_, kTrackPageRows);
  // The highlight sits about a third of the way into the page.
  const int64_t start = std::min(std::max<int64_t>(cursor - page / 3, 0),
                                 std::max<int64_t>(libraryTrackCount_ - page, 0));
  cachedTracks_ = bridge_->tracksFrom(start, page);
  cachedTrackOrigin_ = start;
  rows.reserve(cachedTracks_.size() + 1);
  for (size_t i = 0; i < cachedTracks_.size(); ++i) {
    // The Up row shifts tracks by one. On a later page the offsets therefore jump from 0 to start
    // + 1, so a position in browseRows_ is not an offset.
    rows.push_back(trackRow(start + 1 + int64_t(i), cachedTracks_[i]));
  }
  setBrowseRows(std::move(rows));
}

// Finds any row by offset, loaded or not. Loaded rows are searched first; the rest are made from
// the playlists, the cached tracks or, for the whole collection, a fetch of one track.
std::optional<MacBrowseRow> MacEngine::browseRowKind(int64_t offset) {
  // Rows are kept in ascending offset order.
  const auto loaded =
      std::lower_bound(browseRows_.begin(), browseRows_.end(), offset,
                       [](const MacBrowseRow& row, int64_t wanted) { return row.offset < wanted; });
  if (loaded != browseRows_.end() && loaded->offset == offset) return *loaded;
  if (offset < 0) return std::nullopt;
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::Root) {
    if (offset == 0) return firstRow(MacBrowseRow::Kind::AllTracks);
    if (auto entry = entryAt(rootPlaylists(), offset - 1)) return playlistRow(offset, *entry);
    return std::nullopt;
  }
  if (offset == 0) return firstRow(MacBrowseRow::Kind::Up);
  switch (place.kind) {
    case Place::Kind::AllTracks: {
      // Reached for rows outside the loaded page: offset 500 fetches track 499. The page and the
      // cache stay as they are.
      const std::vector<ZELMacTrack> one = bridge_->tracksFrom(offset - 1, 1);
      if (one.empty()) return std::nullopt;
      return trackRow(offset, one.front());
    }
    case Place::Kind::Playlist:
      if (auto track = entryAt(cachedTracks_, offset - 1)) return trackRow(offset, *track);
      return std::nullopt;
    case Place::Kind::Folder:
      if (auto entry = entryAt(childPlaylists(place.index), offset - 1)) {
        return playlistRow(offset, *entry);
      }
      return std::nullopt;
    case Place::Kind::Root:
      break;
  }
  return std::nullopt;
}

// Gives the row in the current listing that leads to a place, so browseBack can highlight what was
// just left. If no row matches, the highlight falls to row 0.
int64_t MacEngine::browseRowOffset(const BrowsePlace& place) const {
  for (const MacBrowseRow& row : browseRows_) {
    switch (place.kind) {
      case Place::Kind::Folder:
      case Place::Kind::Playlist:
        if (row.kind == MacBrowseRow::Kind::Playlist &&
            std::get<ZELMacPlaylist>(row.payload).index == place.index) {
          return row.offset;
        }
        break;
      case Place::Kind::AllTracks:
        if (row.kind == MacBrowseRow::Kind::AllTracks) return row.offset;
        break;
      case Place::Kind::Root:
        return 0;
    }
  }
  return 0;
}

// Inside a folder or playlist this is its own index; at the root it is the highlighted playlist,
// if a playlist is highlighted. Before reloadBrowser has filled the stack there is none, even
// though currentPlace reads as the root.
std::optional<int64_t> MacEngine::currentPlaylistIndex() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::Folder || place.kind == Place::Kind::Playlist) return place.index;
  if (browseStack_.empty() || place.kind != Place::Kind::Root) return std::nullopt;
  for (const MacBrowseRow& row : browseRows_) {
    if (row.offset == browseIndex_ && row.kind == MacBrowseRow::Kind::Playlist) {
      return std::get<ZELMacPlaylist>(row.payload).index;
    }
  }
  return std::nullopt;
}

bool MacEngine::browsingAllTracks() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::AllTracks) return true;
  if (place.kind != Place::Kind::Root) return false;
  // At the root, having the All tracks row highlighted counts as browsing all tracks, just as
  // currentPlaylistIndex counts a highlighted playlist.
  return std::any_of(browseRows_.begin(), browseRows_.end(), [this](const MacBrowseRow& row) {
    return row.offset == browseIndex_ && row.kind == MacBrowseRow::Kind::AllTracks;
  });
}

// Walks from the playlist up through its parents, then turns the chain round into a stack for the
// browser. Playlist 7 in folder 3 gives root, folder 3, playlist 7.
std::vector<MacEngine::BrowsePlace> MacEngine::browsePath(const ZELMacPlaylist& playlist) const {
  std::vector<ZELMacPlaylist> chain{playlist};
  // The tree has no cycles, but a hostile export might: the chain is bounded.
  while (chain.back().parentIndex > 0 && chain.size() <= libraryPlaylists_.size()) {
    const int64_t parent = chain.back().parentIndex;
    const auto found =
        std::find_if(libraryPlaylists_.begin(), libraryPlaylists_.end(),
                     [parent](const ZELMacPlaylist& entry) { return entry.index == parent; });
    // A parent that is not in the list ends the walk, and the path then goes from the root
    // straight to the highest entry found.
    if (found == libraryPlaylists_.end()) break;
    chain.push_back(*found);
  }
  std::vector<BrowsePlace> path{BrowsePlace{}};
  for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
    path.push_back({entry->isFolder ? Place::Kind::Folder : Place::Kind::Playlist, entry->index});
  }
  return path;
}

int64_t MacEngine::clampToVisibleDeck(int64_t deck) const {
  // The inner max keeps the upper bound at 0 or more, as std::clamp needs, even when no deck is
  // visible.
  return std::clamp<int64_t>(deck, 0, std::max<int64_t>(visibleDecks_ - 1, 0));
}

void MacEngine::browseBack() {
  // The root at the bottom of the stack is not popped.
  if (browseStack_.size() < 2) return;
  // Copied, because pop_back destroys the entry that back refers to.
  const BrowsePlace left = browseStack_.back();
  browseStack_.pop_back();
  rebuildBrowseRows();
  // browseRowOffset searches browseRows_, so the parent's rows have to be rebuilt before this.
  publish(browseIndex_, browseRowOffset(left), &MacEngine::browseIndexChanged);
}

void MacEngine::enterBrowsePlace(const BrowsePlace& place, int64_t index, bool revealLibrary) {
  if (revealLibrary) setShowingLibrary(true);
  browseStack_.push_back(place);
  // Set before the rebuild, which places the All tracks page around it and clamps it. An empty
  // folder entered at row 1 has only the Up row, so the highlight ends at 0.
  publish(browseIndex_, index, &MacEngine::browseIndexChanged);
  rebuildBrowseRows();
}

void MacEngine::activateBrowseRow(const MacBrowseRow& row, int64_t deck, bool revealLibrary,
                                  std::optional<int64_t> offset) {
  switch (row.kind) {
    case MacBrowseRow::Kind::Track: {
      const int64_t target = clampToVisibleDeck(deck);
      publish(browseTargetDeck_, target, &MacEngine::browseTargetDeckChanged);
      std::optional<QString> status;
      // A refused load shows the deck's own error if it has one, else the general message. A load
      // that is accepted leaves the status empty, which clears the message of an earlier failure.
      if (!loadTrack(std::get<ZELMacTrack>(row.payload), target, offset)) {
        const std::optional<QString> error =
            validDeck(target) ? decks_[size_t(target)].error : std::nullopt;
        status = error ? *error : QString::fromUtf8(kSelectedNotQueued);
      }
      publish(browseLoadStatus_, status, &MacEngine::browseLoadStatusChanged);
      return;
    }
    case MacBrowseRow::Kind::Up:
      browseBack();
      return;
    case MacBrowseRow::Kind::AllTracks:
      // The highlight starts on the first track, or on Up when there are no tracks.
      enterBrowsePlace({Place::Kind::AllTracks, 0}, libraryTrackCount_ > 0 ? 1 : 0, revealLibrary);
      return;
    case MacBrowseRow::Kind::Playlist: {
      const ZELMacPlaylist& entry = std::get<ZELMacPlaylist>(row.payload);
      enterBrowsePlace({entry.isFolder ? Place::Kind::Folder : Place::Kind::Playlist, entry.index},
                       1, revealLibrary);
      return;
    }
  }
}

void MacEngine::selectBrowseRow(int64_t offset) {
  // With a count of 0 the upper bound below would be -1, under the lower one, which std::clamp
  // does not allow.
  if (browseCount_ < 1) return;
  publish(browseIndex_, std::clamp<int64_t>(offset, 0, browseCount_ - 1),
          &MacEngine::browseIndexChanged);
  // The page moves along with the highlight. Other places have all their rows loaded and need no
  // refresh.
  if (currentPlace().kind == Place::Kind::AllTracks) refreshTrackPage();
}

// Sets the highlight as given, without the clamping and the page refresh that selectBrowseRow
// does.
void MacEngine::setBrowseIndex(int64_t index) {
  publish(browseIndex_, index, &MacEngine::browseIndexChanged);
}

void MacEngine::setBrowseTargetDeck(int64_t deck) {
  if (!validDeck(deck)) return;
  publish(browseTargetDeck_, deck, &MacEngine::browseTargetDeckChanged);
  focusDeck(deck);
}

}  // namespace zel
