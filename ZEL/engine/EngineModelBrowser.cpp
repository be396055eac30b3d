// The library browser: a stack of places over the bridge's collection, the
// rows of the place on top (the whole collection only a page at a time), a
// highlighted row and a target deck. Main thread only.

#include <algorithm>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

using Place = EngineModel::BrowsePlace;

// Keeps a stack of browse places, the rows of the top one and the highlight in step with each
// other. Row offsets count from the top of a place, and offset 0 is a fixed row: All tracks at the
// root, Up elsewhere, so list entry n sits at offset n + 1. Navigation pushes or pops a place, and
// rebuildBrowseRows then refills rows, count and title. The All tracks place holds one page of
// rows while browseCount_ covers the whole library, so browseRowKind resolves offsets outside the
// page. reloadBrowser has to run first, since it fills the playlist copy and track count that the
// rest reads.
const char* const kSelectedNotQueued = "Could not queue the selected track.";

BrowseRow playlistRow(int64_t offset, const BridgePlaylist& playlist) {
  return {offset, BrowseRow::Kind::Playlist, playlist};
}

// The offset is the row's position in its place with the fixed first row counted, not an index
// into the track list.
BrowseRow trackRow(int64_t offset, const BridgeTrack& track) {
  return {offset, BrowseRow::Kind::Track, track};
}

BrowseRow firstRow(BrowseRow::Kind kind) {
  return {0, kind, std::monostate{}};
}

// Returns a copy, so callers may pass a temporary list such as rootPlaylists() and keep the entry
// after that list is gone.
template <typename T>
std::optional<T> entryAt(const std::vector<T>& list, int64_t index) {
  if (index < 0 || index >= int64_t(list.size())) return std::nullopt;
  return list[size_t(index)];
}

}  // namespace

// An empty stack reads as the root, so callers need no check of their own. The reference points
// into browseStack_ and dies with the next push or pop; copy the place before navigating.
const EngineModel::BrowsePlace& EngineModel::currentPlace() const {
  static const BrowsePlace root{};
  return browseStack_.empty() ? root : browseStack_.back();
}

// Discards the current path and highlight and starts again at the root. Playlists and track count
// are stored before the rebuild because the root rows and the page arithmetic are derived from
// them.
void EngineModel::reloadBrowser() {
  browseLibraryReady_ = true;
  publish(libraryPlaylists_, bridge_->playlists(), &EngineModel::libraryPlaylistsChanged);
  // A negative count becomes 0, which keeps the later "count + 1" and "count - 1" sums in range.
  publish(libraryTrackCount_, std::max<int64_t>(bridge_->trackCount(), 0),
          &EngineModel::libraryTrackCountChanged);
  cachedTracks_.clear();
  cachedTrackOrigin_ = 0;
  browseStack_ = {BrowsePlace{}};
  publish(browseIndex_, int64_t{0}, &EngineModel::browseIndexChanged);
  // With no tracks and no playlists the root shows no rows at all, not even All tracks. The count
  // of 0 then makes selectBrowseRow and scrollBrowse return at once.
  if (libraryTrackCount_ == 0 && rootPlaylists().empty()) {
    publish(browseCount_, int64_t{0}, &EngineModel::browseCountChanged);
    setBrowseRows({});
    publish(browsePathTitle_, QStringLiteral("Playlists"), &EngineModel::browsePathTitleChanged);
    return;
  }
  rebuildBrowseRows();
}

// Selects by a positive index alone and does not look at parentIndex, so a playlist inside a
// folder is listed here as well as under that folder.
std::vector<BridgePlaylist> EngineModel::rootPlaylists() const {
  std::vector<BridgePlaylist> entries;
  std::copy_if(libraryPlaylists_.begin(), libraryPlaylists_.end(), std::back_inserter(entries),
               [](const BridgePlaylist& entry) { return entry.index > 0; });
  return entries;
}

// Direct children only: a folder's grandchildren appear once the folder between them is entered.
std::vector<BridgePlaylist> EngineModel::childPlaylists(int64_t folder) const {
  std::vector<BridgePlaylist> entries;
  std::copy_if(libraryPlaylists_.begin(), libraryPlaylists_.end(), std::back_inserter(entries),
               [folder](const BridgePlaylist& entry) { return entry.parentIndex == folder; });
  return entries;
}

void EngineModel::setBrowseRows(std::vector<BrowseRow> rows) {
  // Rows carry no equality of their own: a rebuild always republishes.
  browseRows_ = std::move(rows);
  emit browseRowsChanged();
}

// A highlight of 14 in a place with 10 rows becomes 9. The inner max matters for an empty place:
// it keeps the upper bound at 0, because std::clamp is undefined when the upper bound lies below
// the lower one.
void EngineModel::clampBrowseIndex() {
  publish(browseIndex_,
          std::clamp<int64_t>(browseIndex_, 0, std::max<int64_t>(browseCount_ - 1, 0)),
          &EngineModel::browseIndexChanged);
}

void EngineModel::rebuildBrowseRows() {
  const BrowsePlace place = currentPlace();
  // Looks the title up by playlist index and falls back to the fixed word when the index is no
  // longer among the library's playlists.
  auto placeName = [this](int64_t index, const char* fallback) {
    for (const BridgePlaylist& entry : libraryPlaylists_) {
      if (entry.index == index) return QString::fromStdString(entry.name);
    }
    return QString::fromUtf8(fallback);
  };
  std::vector<BrowseRow> rows;
  QString title;
  switch (place.kind) {
    case Place::Kind::Root: {
      cachedTracks_.clear();
      const std::vector<BridgePlaylist> entries = rootPlaylists();
      rows.push_back(firstRow(BrowseRow::Kind::AllTracks));
      // The size before the push is the next free offset: All tracks already holds 0, so the first
      // playlist gets 1.
      for (const BridgePlaylist& entry : entries)
        rows.push_back(playlistRow(int64_t(rows.size()), entry));
      title = QStringLiteral("Playlists");
      break;
    }
    case Place::Kind::Folder: {
      cachedTracks_.clear();
      rows.push_back(firstRow(BrowseRow::Kind::Up));
      for (const BridgePlaylist& entry : childPlaylists(place.index)) {
        rows.push_back(playlistRow(int64_t(rows.size()), entry));
      }
      title = placeName(place.index, "Folder");
      break;
    }
    case Place::Kind::Playlist:
      // A playlist is fetched whole, so the track at row offset n is cachedTracks_[n - 1].
      // browseRowKind and loadNeighbourTrack depend on that.
      cachedTracks_ = bridge_->playlistTracks(place.index);
      cachedTrackOrigin_ = 0;
      rows.push_back(firstRow(BrowseRow::Kind::Up));
      for (const BridgeTrack& track : cachedTracks_)
        rows.push_back(trackRow(int64_t(rows.size()), track));
      title = placeName(place.index, "Playlist");
      break;
    // Leaves without reaching the shared ending, since the count comes from the library and not
    // from the rows at hand: 5000 tracks give 5001 rows with Up. refreshTrackPage publishes the
    // rows itself.
    case Place::Kind::AllTracks:
      publish(browseCount_, libraryTrackCount_ + 1, &EngineModel::browseCountChanged);
      publish(browsePathTitle_, QStringLiteral("All tracks"), &EngineModel::browsePathTitleChanged);
      refreshTrackPage();
      clampBrowseIndex();
      refreshGroupMarks();
      return;
  }
  publish(browseCount_, int64_t(rows.size()), &EngineModel::browseCountChanged);
  publish(browsePathTitle_, title, &EngineModel::browsePathTitleChanged);
  setBrowseRows(std::move(rows));
  clampBrowseIndex();
  refreshGroupMarks();
}

// Fetches the page around the highlight and replaces the loaded rows with Up plus that page.
// Callers set browseIndex_ first, because the page is placed from it.
void EngineModel::refreshTrackPage() {
  std::vector<BrowseRow> rows{firstRow(BrowseRow::Kind::Up)};
  if (libraryTrackCount_ <= 0) {
    cachedTracks_.clear();
    cachedTrackOrigin_ = 0;
    setBrowseRows(std::move(rows));
    return;
  }
  // Row offsets are one ahead of library positions because of Up. For a page of 300 in 1000
  // tracks, row 501 gives cursor 500 and start 400; row 991 gives cursor 990, and the start is
  // held at 700 so the page stays full.
  const int64_t cursor = std::min(libraryTrackCount_ - 1, std::max<int64_t>(browseIndex_ - 1, 0));
  const int64_t page = std::min(libraryTrackCount_, kTrackPageRows);
  // The highlight sits about a third of the way into the page.
  const int64_t start = std::min(std::max<int64_t>(cursor - page / 3, 0),
                                 std::max<int64_t>(libraryTrackCount_ - page, 0));
  cachedTracks_ = bridge_->tracksFrom(start, page);
  // The origin is the library position of cachedTracks_.front(); scrollBrowse uses it to judge
  // whether the highlight is still well inside the page.
  cachedTrackOrigin_ = start;
  rows.reserve(cachedTracks_.size() + 1);
  for (size_t i = 0; i < cachedTracks_.size(); ++i) {
    // Offsets stay relative to the whole library: a page starting at 400 follows Up (offset 0)
    // with offset 401. A row's index in browseRows_ is therefore not its offset.
    rows.push_back(trackRow(start + 1 + int64_t(i), cachedTracks_[i]));
  }
  setBrowseRows(std::move(rows));
}

// Finds the row at an offset, first among the loaded rows and otherwise from the playlist lists,
// the cached tracks or the bridge. Offsets past the end give nullopt, and the loaded page and
// highlight stay as they are.
std::optional<BrowseRow> EngineModel::browseRowKind(int64_t offset) {
  // Rows are kept in ascending offset order.
  const auto loaded =
      std::lower_bound(browseRows_.begin(), browseRows_.end(), offset,
                       [](const BrowseRow& row, int64_t wanted) { return row.offset < wanted; });
  if (loaded != browseRows_.end() && loaded->offset == offset) return *loaded;
  if (offset < 0) return std::nullopt;
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::Root) {
    if (offset == 0) return firstRow(BrowseRow::Kind::AllTracks);
    if (auto entry = entryAt(rootPlaylists(), offset - 1)) return playlistRow(offset, *entry);
    return std::nullopt;
  }
  if (offset == 0) return firstRow(BrowseRow::Kind::Up);
  switch (place.kind) {
    case Place::Kind::AllTracks: {
      // A row outside the page costs a bridge read of one track: offset 12 asks for library
      // position 11.
      const std::vector<BridgeTrack> one = bridge_->tracksFrom(offset - 1, 1);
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

// Finds the row that leads to a given place, so browseBack can highlight what was just left. The
// rows must already be those of the parent; without a match the answer is the first row.
int64_t EngineModel::browseRowOffset(const BrowsePlace& place) const {
  for (const BrowseRow& row : browseRows_) {
    switch (place.kind) {
      case Place::Kind::Folder:
      case Place::Kind::Playlist:
        if (row.kind == BrowseRow::Kind::Playlist &&
            std::get<BridgePlaylist>(row.payload).index == place.index) {
          return row.offset;
        }
        break;
      case Place::Kind::AllTracks:
        if (row.kind == BrowseRow::Kind::AllTracks) return row.offset;
        break;
      case Place::Kind::Root:
        return 0;
    }
  }
  return 0;
}

std::optional<int64_t> EngineModel::currentPlaylistIndex() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::Folder || place.kind == Place::Kind::Playlist) return place.index;
  // currentPlace() reports the root for an empty stack too, so the stack is tested separately to
  // tell a browser not yet loaded from one standing at the root.
  if (browseStack_.empty() || place.kind != Place::Kind::Root) return std::nullopt;
  for (const BrowseRow& row : browseRows_) {
    if (row.offset == browseIndex_ && row.kind == BrowseRow::Kind::Playlist) {
      return std::get<BridgePlaylist>(row.payload).index;
    }
  }
  return std::nullopt;
}

// Also true at the root while the All tracks row is highlighted, before it is entered.
bool EngineModel::browsingAllTracks() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind == Place::Kind::AllTracks) return true;
  if (place.kind != Place::Kind::Root) return false;
  return std::any_of(browseRows_.begin(), browseRows_.end(), [this](const BrowseRow& row) {
    return row.offset == browseIndex_ && row.kind == BrowseRow::Kind::AllTracks;
  });
}

// Climbs from the playlist through its parents, then reverses the chain. Playlist 7 inside folder
// 3 gives root, folder 3, playlist 7, ready to serve as a browse stack.
std::vector<EngineModel::BrowsePlace> EngineModel::browsePath(
    const BridgePlaylist& playlist) const {
  std::vector<BridgePlaylist> chain{playlist};
  // The tree has no cycles, but a hostile export might: the chain is bounded.
  while (chain.back().parentIndex > 0 && chain.size() <= libraryPlaylists_.size()) {
    const int64_t parent = chain.back().parentIndex;
    const auto found =
        std::find_if(libraryPlaylists_.begin(), libraryPlaylists_.end(),
                     [parent](const BridgePlaylist& entry) { return entry.index == parent; });
    // An unknown parent ends the climb, and the part found so far hangs directly under the root.
    if (found == libraryPlaylists_.end()) break;
    chain.push_back(*found);
  }
  std::vector<BrowsePlace> path{BrowsePlace{}};
  for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
    path.push_back({entry->isFolder ? Place::Kind::Folder : Place::Kind::Playlist, entry->index});
  }
  return path;
}

// With two visible decks, deck 3 becomes 1 and -1 becomes 0. With none visible the result is 0, so
// callers that index decks_ still need validDeck.
int64_t EngineModel::clampToVisibleDeck(int64_t deck) const {
  return std::clamp<int64_t>(deck, 0, std::max<int64_t>(visibleDecks_ - 1, 0));
}

void EngineModel::browseBack() {
  // The root stays on the stack; going back from it does nothing.
  if (browseStack_.size() < 2) return;
  const BrowsePlace left = browseStack_.back();
  browseStack_.pop_back();
  rebuildBrowseRows();
  // Set after the rebuild, because browseRowOffset searches the parent's new rows for the place
  // that was left.
  publish(browseIndex_, browseRowOffset(left), &EngineModel::browseIndexChanged);
}

void EngineModel::enterBrowsePlace(const BrowsePlace& place, int64_t index, bool revealLibrary) {
  if (revealLibrary) setShowingLibrary(true);
  browseStack_.push_back(place);
  // The highlight goes first: the rebuild places the All tracks page around it and clamps it, so
  // index 1 in an empty folder ends on Up at 0.
  publish(browseIndex_, index, &EngineModel::browseIndexChanged);
  rebuildBrowseRows();
}

// Loads a track or navigates, depending on the row. The row may be an element of browseRows_,
// which navigation replaces, so nothing may be read from it after browseBack or enterBrowsePlace.
// The offset is the track's place in its playlist and matters for track rows alone.
void EngineModel::activateBrowseRow(const BrowseRow& row, int64_t deck, bool revealLibrary,
                                    std::optional<int64_t> offset) {
  switch (row.kind) {
    case BrowseRow::Kind::Track: {
      const int64_t target = clampToVisibleDeck(deck);
      publish(browseTargetDeck_, target, &EngineModel::browseTargetDeckChanged);
      std::optional<QString> status;
      if (!loadTrack(std::get<BridgeTrack>(row.payload), target, offset)) {
        // The deck's own error is preferred to the general message. validDeck guards the index,
        // since the clamp knows just the visible deck count.
        const std::optional<QString> error =
            validDeck(target) ? decks_[size_t(target)].error : std::nullopt;
        status = error ? *error : QString::fromUtf8(kSelectedNotQueued);
      }
      // A successful load publishes an empty status, which clears the message of an earlier
      // failure.
      publish(browseLoadStatus_, status, &EngineModel::browseLoadStatusChanged);
      return;
    }
    case BrowseRow::Kind::Up:
      browseBack();
      return;
    case BrowseRow::Kind::AllTracks:
      enterBrowsePlace({Place::Kind::AllTracks, 0}, libraryTrackCount_ > 0 ? 1 : 0, revealLibrary);
      return;
    case BrowseRow::Kind::Playlist: {
      const BridgePlaylist& entry = std::get<BridgePlaylist>(row.payload);
      enterBrowsePlace({entry.isFolder ? Place::Kind::Folder : Place::Kind::Playlist, entry.index},
                       1, revealLibrary);
      return;
    }
  }
}

// Clamps the request to the existing rows and, in All tracks, fetches the page around it. The
// early return also keeps the clamp's upper bound from going negative.
void EngineModel::selectBrowseRow(int64_t offset) {
  if (browseCount_ < 1) return;
  publish(browseIndex_, std::clamp<int64_t>(offset, 0, browseCount_ - 1),
          &EngineModel::browseIndexChanged);
  if (currentPlace().kind == Place::Kind::AllTracks) refreshTrackPage();
}

// Stores the index as given, with neither the clamp nor the page fetch of selectBrowseRow.
void EngineModel::setBrowseIndex(int64_t index) {
  publish(browseIndex_, index, &EngineModel::browseIndexChanged);
}

// Ignores an invalid deck instead of clamping it, and moves the deck focus along with the target.
// The browse gestures publish the target directly and leave the focus alone.
void EngineModel::setBrowseTargetDeck(int64_t deck) {
  if (!validDeck(deck)) return;
  publish(browseTargetDeck_, deck, &EngineModel::browseTargetDeckChanged);
  focusDeck(deck);
}

}  // namespace zel
