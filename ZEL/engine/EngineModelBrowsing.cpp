// Browsing without the mouse and away from the screen: controller and CDJ
// gestures drained from the bridge's rings, Link surface actions, and the
// visible part of the browser published to players and surfaces only when it
// changed. Main thread only; runs every display frame and browse pulse.

#include <algorithm>
#include <string>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

using Place = EngineModel::BrowsePlace;

// Turns controller gestures and Link surface actions into highlight moves, navigation, deck loads
// and waveform zoom, then sends the rows around the highlight back out. Turn and move deltas from
// one batch add up in a PendingBrowse; actions that depend on the highlight or view flush it
// first, so gestures keep their order. Link actions are applied one at a time without that step.
// Both publishers cut a window with browseWindow and compare a text signature with the last one
// sent, so an unchanged view is not sent again.
enum BrowseAction : uint8_t {
  kTurn = 1,
  kLibraryView = 2,
  kLoad = 3,
  kMove = 4,
  kBack = 5,
  kNeighbour = 6,
};

const char* const kNothingToLoad = "No browsed row is available to load.";

// The first offset of a window of `size` rows that keeps `index` about
// `before` rows down, without running past the end.
int64_t windowStart(int64_t index, int64_t count, int64_t size, int64_t before) {
  if (count < 1) return 0;
  // With 100 rows, a window of 10 and 5 rows before, index 50 starts at 45. Index 98 would start
  // at 93 and run to 103, so the start is pulled back to 90. A list shorter than the window starts
  // at 0.
  const int64_t start = std::max<int64_t>(index - before, 0);
  return count < start + size ? std::max<int64_t>(count - size, 0) : start;
}

}  // namespace

// Tells the bridge whether the library is showing before draining, then handles one bounded batch.
// The collection is loaded at the first gesture if nothing has loaded it yet.
void EngineModel::handleBrowseEvents() {
  lastPushedLibraryVisible_ = showingLibrary_;
  bridge_->setMidiLibraryVisible(showingLibrary_);
  const std::vector<BridgeBrowseEvent> events = bridge_->drainBrowseEvents(kBrowseEventsPerCall);
  if (events.empty()) return;
  if (!browseLibraryReady_) reloadBrowser();
  PendingBrowse pending;
  for (const BridgeBrowseEvent& event : events) handleBrowseEvent(event, pending);
  // The sums live in a local, so whatever the last events added must be applied here or it is
  // lost.
  flushPendingBrowse(pending);
}

// Applies one gesture or adds it to the pending sums. The deck is clamped to a visible one, so
// most gestures from a hidden deck act on the nearest visible deck.
void EngineModel::handleBrowseEvent(const BridgeBrowseEvent& event, PendingBrowse& pending) {
  const int64_t deck = clampToVisibleDeck(event.deck);
  switch (event.action) {
    case kTurn:
      // An earlier move is applied before the turn is added, because clamping makes the order of
      // moves and scrolls matter.
      applyPendingMove(pending);
      if (showingLibrary_) {
        // Turns of +3 and -1 become one scroll of 2, with one clamp and at most one page fetch.
        pending.scroll += event.delta;
      } else if (!showingMidi_ && !showingLink_ && !showingSetPlan_ && !showingFeedback_) {
        // With the library hidden, turns zoom the waveforms, unless another panel is showing; in
        // that case they are dropped.
        pending.zoom += event.delta;
      }
      return;
    case kLibraryView:
      flushPendingBrowse(pending);
      publish(browseTargetDeck_, deck, &EngineModel::browseTargetDeckChanged);
      // A positive delta opens the library and a negative one closes it. Zero acts as a toggle
      // with steps: it opens a hidden library, goes back one place when inside one, and closes it
      // at the root.
      if (event.delta > 0 || (event.delta == 0 && !showingLibrary_)) {
        setShowingLibrary(true);
      } else if (event.delta < 0 || browseStack_.size() < 2) {
        setShowingLibrary(false);
      } else {
        browseBack();
      }
      return;
    case kLoad:
      // Earlier turns and moves must land first, or the load would take the row highlighted before
      // them. The target deck is published next because activateHighlightedRow reads it.
      flushPendingBrowse(pending);
      publish(browseTargetDeck_, deck, &EngineModel::browseTargetDeckChanged);
      activateHighlightedRow();
      return;
    case kMove:
      if (pending.scroll != 0) scrollBrowse(std::exchange(pending.scroll, 0));
      if (pending.zoom != 0) zoomLinkedWaveforms(std::exchange(pending.zoom, 0));
      // Moves for different decks are not merged: +2 for deck 0 followed by +1 for deck 1 applies
      // the first with deck 0 as target, then starts a new sum for deck 1.
      if (pending.move != 0 && pending.moveDeck != deck) applyPendingMove(pending);
      pending.move += event.delta;
      pending.moveDeck = deck;
      return;
    case kBack:
      flushPendingBrowse(pending);
      // At the root there is no place to go back to, so the gesture closes the library.
      if (browseStack_.size() < 2) {
        setShowingLibrary(false);
      } else {
        browseBack();
      }
      return;
    case kNeighbour:
      flushPendingBrowse(pending);
      // Passes the raw deck, not the clamped one: loadNeighbourTrack refuses an invalid deck,
      // where a clamp would load onto a different deck.
      loadNeighbourTrack(event.delta, event.deck);
      return;
    default:
      return;
  }
}

// Publishes the target deck of the summed moves, then moves the highlight. A sum that cancels to 0
// changes neither.
void EngineModel::applyPendingMove(PendingBrowse& pending) {
  if (pending.move == 0) return;
  publish(browseTargetDeck_, pending.moveDeck, &EngineModel::browseTargetDeckChanged);
  moveBrowseTrack(std::exchange(pending.move, 0));
}

// std::exchange zeroes a sum as it is used, so a second flush applies nothing twice.
void EngineModel::flushPendingBrowse(PendingBrowse& pending) {
  applyPendingMove(pending);
  if (pending.zoom != 0) zoomLinkedWaveforms(std::exchange(pending.zoom, 0));
  if (pending.scroll != 0) scrollBrowse(std::exchange(pending.scroll, 0));
}

// Activates the highlighted row on the current target deck. A loaded row is used directly; a
// highlight outside the loaded rows goes through browseRowKind, which may read from the bridge.
void EngineModel::activateHighlightedRow() {
  const bool inPlaylist = currentPlace().kind == Place::Kind::Playlist;
  const auto loaded =
      std::find_if(browseRows_.begin(), browseRows_.end(),
                   [this](const BrowseRow& row) { return row.offset == browseIndex_; });
  if (loaded != browseRows_.end()) {
    // A track opened from a playlist also passes its position there, one less than its row because
    // Up holds row 0. Tracks from All tracks pass none.
    const bool trackInPlaylist =
        inPlaylist && loaded->kind == BrowseRow::Kind::Track && browseIndex_ >= 1;
    activateBrowseRow(*loaded, browseTargetDeck_, true,
                      trackInPlaylist ? std::optional<int64_t>(browseIndex_ - 1) : std::nullopt);
    return;
  }
  const std::optional<BrowseRow> resolved = browseRowKind(browseIndex_);
  if (!resolved) {
    publish(browseLoadStatus_, std::optional<QString>(QString::fromUtf8(kNothingToLoad)),
            &EngineModel::browseLoadStatusChanged);
    return;
  }
  activateBrowseRow(*resolved, browseTargetDeck_, true, selectedPlaylistOffset());
}

// Moves the highlight over the rows including the first, unlike moveBrowseTrack, and refetches the
// All tracks page when the highlight nears its edge.
void EngineModel::scrollBrowse(int64_t steps) {
  if (browseCount_ <= 0 || steps == 0) return;
  publish(browseIndex_, std::clamp<int64_t>(browseIndex_ + steps, 0, browseCount_ - 1),
          &EngineModel::browseIndexChanged);
  if (currentPlace().kind != Place::Kind::AllTracks) return;
  const int64_t cursor = std::max<int64_t>(browseIndex_ - 1, 0);
  const int64_t origin = cachedTrackOrigin_;
  const int64_t size = int64_t(cachedTracks_.size());
  // The margin is a quarter of the page, at most 40 rows, and 1 for pages under 8. A page of 100
  // from position 200 has margin 25, so it stays while the cursor is within 225 to 274. An empty
  // page fails the test and is fetched.
  const int64_t margin = size < 8 ? 1 : std::min<int64_t>(size / 4, 40);
  const bool pageStays =
      browseIndex_ != 0 && origin + margin <= cursor && cursor < origin + size - margin;
  if (!pageStays) refreshTrackPage();
}

// Steps through tracks alone: it does nothing at the root or in a folder, and does not land on Up.
// At least two rows are required, which also keeps the clamp bounds of 1 and count - 1 in order.
void EngineModel::moveBrowseTrack(int64_t steps) {
  const Place::Kind kind = currentPlace().kind;
  if (steps == 0 || (kind != Place::Kind::Playlist && kind != Place::Kind::AllTracks) ||
      browseCount_ < 2) {
    return;
  }
  // From Up, a forward move goes to the first track whatever its size, so +3 lands on row 1; a
  // backward move does nothing.
  if (browseIndex_ <= 0) {
    if (steps < 0) return;
    publish(browseIndex_, int64_t{1}, &EngineModel::browseIndexChanged);
  } else {
    publish(browseIndex_, std::clamp<int64_t>(browseIndex_ + steps, 1, browseCount_ - 1),
            &EngineModel::browseIndexChanged);
  }
  if (kind == Place::Kind::AllTracks) refreshTrackPage();
}

// Loads the track before or after the deck's current one. Directions other than 1 and -1 are
// ignored, as is an invalid deck.
void EngineModel::loadNeighbourTrack(int64_t direction, int64_t deck) {
  if (!validDeck(deck) || (direction != 1 && direction != -1)) return;
  const auto pending = pendingLoads_.find(deck);
  // The newest pending load counts as the current track, so a second press steps on from the track
  // already requested instead of the one still on the deck.
  const int64_t current = pending != pendingLoads_.end() && !pending->second.empty()
                              ? pending->second.back().trackId
                              : bridge_->trackIdOnDeck(deck);
  if (currentPlace().kind == Place::Kind::Playlist) {
    // In an open playlist its order decides. If the playlist holds the track twice, the first
    // occurrence is the starting point.
    const auto found =
        std::find_if(cachedTracks_.begin(), cachedTracks_.end(),
                     [current](const BridgeTrack& track) { return track.trackId == current; });
    if (found != cachedTracks_.end()) {
      const int64_t next = int64_t(found - cachedTracks_.begin()) + direction;
      // At either end of the playlist nothing loads; the return below keeps the search from
      // continuing in the bridge's own order.
      if (next >= 0 && next < int64_t(cachedTracks_.size())) {
        // Copied so the argument stays valid even if cachedTracks_ is replaced while the load is
        // under way.
        const BridgeTrack track = cachedTracks_[size_t(next)];
        loadTrack(track, deck);
      }
      return;
    }
  }
  if (const std::optional<BridgeTrack> neighbour =
          bridge_->adjacentTrackToTrackId(current, direction)) {
    loadTrack(*neighbour, deck);
  }
}

// The highlighted row's position in the open playlist: row 1 is position 0. Up has no position,
// and neither do rows of other places.
std::optional<int64_t> EngineModel::selectedPlaylistOffset() const {
  if (currentPlace().kind != Place::Kind::Playlist || browseIndex_ <= 0) return std::nullopt;
  return browseIndex_ - 1;
}

// Flattens a row for publishing. The leading number is the row kind: 0 Up, 1 All tracks, 2
// playlist or folder, 3 track. The final text is a track count for lists and the artist for
// tracks.
BridgeLinkBrowseRow EngineModel::browseRowFields(const BrowseRow& row) const {
  switch (row.kind) {
    case BrowseRow::Kind::Playlist: {
      const BridgePlaylist& entry = std::get<BridgePlaylist>(row.payload);
      return {2, 0, entry.index, entry.isFolder, entry.name, std::to_string(entry.trackCount)};
    }
    case BrowseRow::Kind::Track: {
      const BridgeTrack& track = std::get<BridgeTrack>(row.payload);
      return {3, track.trackId, 0, false, track.title, track.artist};
    }
    case BrowseRow::Kind::Up:
      return {0, 0, 0, false, "Up", ""};
    case BrowseRow::Kind::AllTracks:
      return {1, 0, 0, false, "All tracks", std::to_string(libraryTrackCount_)};
  }
  return {};
}

// Covers the four fields a CDJ row carries, so a change in one of them alters the signature. A
// field added to the row must be added here too, or its changes go unsent.
std::string EngineModel::browseRowSignature(const BridgeCdjBrowseRow& row) {
  return std::to_string(row.kind) + ":" + (row.folder ? "1" : "0") + ":" +
         (row.selected ? "1" : "0") + ":" + row.title;
}

// Offsets that resolve to nothing are skipped, so the result can be shorter than asked for; use
// row.offset, not the position in the result. In All tracks, rows outside the loaded page cost one
// bridge read apiece.
std::vector<BrowseRow> EngineModel::browseWindow(int64_t start, int64_t size) {
  std::vector<BrowseRow> rows;
  for (int64_t offset = start; offset < std::min(start + size, browseCount_); ++offset) {
    if (std::optional<BrowseRow> row = browseRowKind(offset)) rows.push_back(std::move(*row));
  }
  return rows;
}

void EngineModel::publishCdjBrowse() {
  std::string decks;
  // The players' decks are not sent, but they are part of the signature, so a player that appears
  // or changes deck causes a fresh publish.
  for (const BridgeHidPlayer& player : hidPlayers_) {
    decks += (decks.empty() ? "" : ",") + std::to_string(player.deck);
  }
  const std::string target = std::to_string(browseTargetDeck_);
  if (!showingLibrary_) {
    // The closed and open signatures start with different words, so showing or hiding the library
    // is published even when nothing else changed.
    std::string signature = "closed|" + target + "|" + decks;
    if (signature == lastCdjBrowsePublish_) return;
    lastCdjBrowsePublish_ = std::move(signature);
    bridge_->publishCdjBrowse(false, {}, browseTargetDeck_, {});
    return;
  }
  if (!browseLibraryReady_) reloadBrowser();
  const int64_t start = windowStart(browseIndex_, browseCount_, kCdjBrowseRows, 5);
  std::vector<BridgeCdjBrowseRow> rows;
  const std::string path = browsePathTitle_.toStdString();
  std::string signature = "open|" + target + "|" + path + "|" + std::to_string(start) + "|" +
                          std::to_string(browseIndex_) + "|" + decks;
  for (const BrowseRow& row : browseWindow(start, kCdjBrowseRows)) {
    const BridgeLinkBrowseRow fields = browseRowFields(row);
    rows.push_back({fields.kind, fields.folder, row.offset == browseIndex_, fields.title});
    signature += "|" + browseRowSignature(rows.back());
  }
  if (signature == lastCdjBrowsePublish_) return;
  lastCdjBrowsePublish_ = std::move(signature);
  bridge_->publishCdjBrowse(true, path, browseTargetDeck_, rows);
}

void EngineModel::handleLinkBrowseActions() {
  for (const BridgeLinkBrowseAction& action : bridge_->takeLinkBrowseActions()) {
    const int64_t deck = action.d;
    // Out-of-range decks are dropped here, not clamped as controller gestures are.
    if (deck < 0 || deck >= visibleDecks_ || !validDeck(deck)) continue;
    // A load by track id needs no row, so it works whatever place the browser is in and leaves the
    // highlight alone.
    if (action.load) {
      loadTrack(action.id, deck);
      continue;
    }
    const int64_t offset = action.i;
    if (offset < 0 || offset >= browseCount_) continue;
    // Selecting first brings the row's page in, so the lookup below normally finds it loaded. A
    // pure selection ends there.
    selectBrowseRow(offset);
    if (action.select) continue;
    if (const std::optional<BrowseRow> row = browseRowKind(offset)) {
      const bool inPlaylist = currentPlace().kind == Place::Kind::Playlist && offset != 0;
      // The false keeps the library from being opened on screen when a surface enters a playlist
      // or folder.
      activateBrowseRow(*row, deck, false,
                        inPlaylist ? std::optional<int64_t>(offset - 1) : std::nullopt);
    }
  }
}

// Publishes whether or not the library is showing on screen, so it may be what loads the
// collection. The window keeps the highlight about 24 rows down.
void EngineModel::publishLinkBrowse() {
  if (!browseLibraryReady_) reloadBrowser();
  const int64_t start = windowStart(browseIndex_, browseCount_, kLinkBrowseRows, 24);
  std::vector<BridgeLinkBrowseRow> rows;
  for (const BrowseRow& row : browseWindow(start, kLinkBrowseRows)) {
    rows.push_back(browseRowFields(row));
  }
  const std::string path = browsePathTitle_.toStdString();
  // An empty window signs with id 0 and no title, since back() must not be called on an empty
  // vector.
  std::string signature = std::to_string(browseIndex_) + "|" + std::to_string(browseCount_) + "|" +
                          std::to_string(browseTargetDeck_) + "|" + path + "|" +
                          std::to_string(start) + "|" + std::to_string(rows.size()) + "|" +
                          std::to_string(rows.empty() ? 0 : rows.back().id) + "|" +
                          (rows.empty() ? std::string() : rows.back().title);
  if (signature == lastLinkBrowsePublish_) return;
  lastLinkBrowsePublish_ = std::move(signature);
  bridge_->publishLinkBrowseOpen(true, path, browseIndex_, browseCount_, start, browseTargetDeck_,
                                 rows);
}

}  // namespace zel
