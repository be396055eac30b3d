/*
 * Shows the library's playlist tree one place at a time as a flat list of rows. A rebuild walks
 * the tree into entries_ and, index for index, nodes_, whose pointers lead into the library's own
 * tree and dangle once that tree changes. The last level on stack_ decides which rows a refresh
 * makes, so a move to another place changes the stack first and refreshes after. Activating a row
 * either changes the place or hands a track id back to the caller; nothing is loaded here.
 */
#include "library/LibraryBrowser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "library/Library.h"
#include "library/SetPlan.h"

namespace zel {
namespace {

constexpr const char* kDetailSeparator = "  \u00b7  ";

// Sums are made in 64 bits and narrowed here, so a huge value stops at the limit instead of
// overflowing: 2147483647 + 1 stays 2147483647.
int32_t saturatedInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Half up to a whole number; a value from a hostile file may be huge.
int64_t roundedWhole(double value) { return static_cast<int64_t>(std::floor(std::min(value, 1e12) + 0.5)); }

std::string tracksText(int64_t count) { return std::to_string(count) + " tracks"; }

void appendPart(std::string& detail, const std::string& part) {
  if (part.empty()) return;
  if (!detail.empty()) detail += kDetailSeparator;
  detail += part;
}

// Minutes are not folded into hours: 65 seconds give 1:05 and 3725 give 62:05.
std::string lengthText(int64_t seconds) {
  const int64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

LibraryBrowseRow trackRow(const TrackInfo& track) {
  LibraryBrowseRow row;
  row.kind = LibraryBrowseRow::kTrack;
  row.trackId = track.id;
  row.title = track.title.empty() ? trackDisplayName(track) : track.title;
  appendPart(row.detail, track.artist);
  // 127.5 shows as 128 BPM. Zero and NaN both fail the comparison, so NaN never reaches the cast
  // to a whole number.
  if (track.bpm > 0) appendPart(row.detail, std::to_string(roundedWhole(track.bpm)) + " BPM");
  if (track.durationSeconds > 0) appendPart(row.detail, lengthText(roundedWhole(track.durationSeconds)));
  if (isMissing(track)) appendPart(row.detail, "missing");
  return row;
}

LibraryBrowseRow upRow() {
  LibraryBrowseRow row;
  row.title = "..";
  return row;
}

}  // namespace

// Levels hold entry indices, which mean nothing after a new walk, so the stack starts over at the
// root. The generation rises on each call, even for an unchanged tree, and placeKey changes with
// it.
void LibraryBrowser::rebuild() {
  ++generation_;
  entries_.clear();
  nodes_.clear();
  if (library_) flatten(library_->root(), -1, 0);
  stack_.assign(1, BrowseLevel{});
  cursor_ = 0;
  refresh();
}

// Pre-order without recursion: a hostile stick may nest playlists deeply.
void LibraryBrowser::flatten(const Playlist& root, int32_t parentIndex, int32_t depth) {
  struct Pending {
    const Playlist* node;
    int32_t parentIndex;
    int32_t depth;
  };
  std::vector<Pending> pending{{&root, parentIndex, depth}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    const auto index = static_cast<int32_t>(entries_.size());
    entries_.push_back({index, next.parentIndex, next.depth, next.node->isFolder,
                        saturatedInt32(Playlist::trackCount(*next.node)), next.node->name});
    nodes_.push_back(next.node);
    const std::vector<Playlist>& children = next.node->children;
    // The last one pushed is popped first, so children go in backwards to come out in their own
    // order. A root holding A (with A1 inside) and B becomes 0 root, 1 A, 2 A1, 3 B.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back({&*child, index, next.depth + 1});
    }
  }
}

// The cursor keeps its number and is only brought back into range. Pointers and references into
// rows_ end here.
void LibraryBrowser::refresh() {
  rows_.clear();
  const BrowseLevel top = stack_.empty() ? BrowseLevel{} : stack_.back();
  switch (top.kind) {
    case BrowseLevel::kRoot: refreshRoot(); break;
    case BrowseLevel::kFolder: refreshFolder(top.index); break;
    case BrowseLevel::kPlaylist: refreshPlaylist(top.index); break;
    case BrowseLevel::kAllTracks: refreshAllTracks(); break;
    default: break;
  }
  clampCursor();
}

void LibraryBrowser::refreshRoot() {
  title_ = "Playlists";
  if (!library_ || (library_->trackCount() == 0 && entries_.size() <= 1)) return;
  LibraryBrowseRow all;
  all.kind = LibraryBrowseRow::kAllTracks;
  all.title = "All tracks";
  all.detail = tracksText(static_cast<int64_t>(library_->trackCount()));
  rows_.push_back(std::move(all));
  // Lists nodes of every depth in tree order, not just the top ones; index 0 is the root itself.
  for (size_t i = 1; i < entries_.size(); ++i) rows_.push_back(nodeRow(entries_[i]));
}

void LibraryBrowser::refreshFolder(int32_t index) {
  title_ = validEntry(index) && !entries_[index].name.empty() ? entries_[index].name : "Folder";
  rows_.push_back(upRow());
  for (const BrowseEntry& entry : entries_) {
    if (entry.parentIndex == index) rows_.push_back(nodeRow(entry));
  }
}

void LibraryBrowser::refreshPlaylist(int32_t index) {
  const Playlist* playlist = node(index);
  title_ = playlist && !playlist->name.empty() ? playlist->name : "Playlist";
  rows_.push_back(upRow());
  if (!playlist || !library_) return;
  for (const TrackInfo* track : library_->tracksForIds(playlist->trackIds)) rows_.push_back(trackRow(*track));
}

void LibraryBrowser::refreshAllTracks() {
  title_ = "All tracks";
  rows_.push_back(upRow());
  if (!library_) return;
  rows_.reserve(library_->trackCount() + 1);
  for (const TrackInfo& track : library_->tracks()) rows_.push_back(trackRow(track));
}

LibraryBrowseRow LibraryBrowser::nodeRow(const BrowseEntry& entry) const {
  LibraryBrowseRow row;
  row.kind = LibraryBrowseRow::kNode;
  row.entry = entry.index;
  row.title = entry.name.empty() ? "(untitled)" : entry.name;
  row.detail = entry.isFolder ? "folder" : tracksText(entry.trackCount);
  row.isFolder = entry.isFolder;
  return row;
}

void LibraryBrowser::clampCursor() {
  // Empty rows need their own case: the upper bound would be -1, below the lower one, which
  // std::clamp does not allow.
  cursor_ = rows_.empty() ? 0 : std::clamp<int32_t>(cursor_, 0, static_cast<int32_t>(rows_.size()) - 1);
}

// With 4 decks, deck 7 becomes 3. A deck count of 0 or less gives deck 0.
int32_t LibraryBrowser::clampDeck(int32_t deck, int32_t deckCount) {
  return std::clamp(deck, 0, std::max(deckCount - 1, 0));
}

int32_t LibraryBrowser::setCursor(int32_t index) {
  cursor_ = index;
  clampCursor();
  return cursor_;
}

int32_t LibraryBrowser::cursor() {
  clampCursor();
  return cursor_;
}

void LibraryBrowser::moveCursor(int32_t delta) {
  if (delta == 0 || rows_.empty()) return;
  setCursor(saturatedInt32(int64_t{cursor_} + delta));
}

void LibraryBrowser::scrollTrackList(int32_t delta) {
  if (!(inPlaylist() || inAllTracks()) || rows_.size() < 2 || delta == 0) return;
  // From the up row, a move forward reaches the first track however large the delta is. From a
  // track the range starts at 1: row 3 moved by -10 ends at 1.
  if (cursor_ <= 0) {
    if (delta > 0) cursor_ = 1;
    return;
  }
  const int64_t moved = int64_t{cursor_} + delta;
  cursor_ = static_cast<int32_t>(std::clamp<int64_t>(moved, 1, static_cast<int64_t>(rows_.size()) - 1));
}

// Puts the cursor on the row that led into the place being left, or at the top if no row matches.
// The root level is never popped.
void LibraryBrowser::back() {
  if (stack_.size() <= 1) return;
  const BrowseLevel popped = stack_.back();
  stack_.pop_back();
  refresh();
  cursor_ = 0;
  const auto leadsBack = [&](const LibraryBrowseRow& row) {
    if (popped.kind == BrowseLevel::kAllTracks) return row.kind == LibraryBrowseRow::kAllTracks;
    return row.kind == LibraryBrowseRow::kNode && row.entry == popped.index;
  };
  const auto found = std::find_if(rows_.begin(), rows_.end(), leadsBack);
  if (found != rows_.end()) cursor_ = static_cast<int32_t>(found - rows_.begin());
}

void LibraryBrowser::enter(BrowseLevel place, int32_t cursor) {
  stack_.push_back(place);
  // Set before the refresh, which clamps it against the new rows: 1 is the first track or child,
  // and becomes 0 if there is only one row.
  cursor_ = cursor;
  refresh();
}

void LibraryBrowser::openAllTracks() {
  stack_.assign(1, BrowseLevel{});
  enter({BrowseLevel::kAllTracks, 0}, 1);
}

void LibraryBrowser::openNode(int32_t entryIndex) {
  stack_.assign(1, BrowseLevel{});
  if (entryIndex <= 0 || !validEntry(entryIndex)) {
    cursor_ = 0;
    refresh();
    return;
  }
  std::vector<BrowseLevel> path;
  // Climbs to the root entry, whose parent is -1, so that back can later descend the same folders
  // one by one. For playlist 2 in folder 1 the path is 2, 1, and reversed it makes the stack root,
  // 1, 2.
  for (int32_t at = entryIndex; validEntry(at) && entries_[at].parentIndex >= 0; at = entries_[at].parentIndex) {
    path.push_back({entries_[at].isFolder ? BrowseLevel::kFolder : BrowseLevel::kPlaylist, at});
  }
  stack_.insert(stack_.end(), path.rbegin(), path.rend());
  cursor_ = 1;
  refresh();
}

// Going up or into a place happens at once, while a track is only reported with the clamped deck.
// reportEntering decides just whether entering a place sets `opened`.
BrowseResult LibraryBrowser::activate(const LibraryBrowseRow& row, int32_t deck, int32_t deckCount,
                                      bool reportEntering) {
  setTargetDeck(deck, deckCount);
  // The row may be one of ours, which entering a place replaces.
  const LibraryBrowseRow chosen = row;
  BrowseResult result;
  switch (chosen.kind) {
    case LibraryBrowseRow::kUp: back(); break;
    case LibraryBrowseRow::kAllTracks:
      result.opened = reportEntering;
      enter({BrowseLevel::kAllTracks, 0}, library_ && library_->trackCount() > 0 ? 1 : 0);
      break;
    case LibraryBrowseRow::kNode:
      result.opened = reportEntering;
      enter({chosen.isFolder ? BrowseLevel::kFolder : BrowseLevel::kPlaylist, chosen.entry}, 1);
      break;
    case LibraryBrowseRow::kTrack:
      result.trackId = chosen.trackId;
      result.deck = targetDeck_;
      break;
    default: break;
  }
  return result;
}

BrowseResult LibraryBrowser::activateAt(int32_t rowIndex, int32_t deck, int32_t deckCount, bool reportEntering) {
  // Checked before setCursor, which would clamp a bad index onto another row and so activate the
  // wrong one.
  if (!row(rowIndex)) {
    BrowseResult result;
    result.error = "No browsed row is available to load.";
    return result;
  }
  setCursor(rowIndex);
  return activate(rows_[static_cast<size_t>(rowIndex)], deck, deckCount, reportEntering);
}

BrowseResult LibraryBrowser::activateHighlighted(int32_t deck, int32_t deckCount, bool reportEntering) {
  return activateAt(cursor(), deck, deckCount, reportEntering);
}

// Plays a batch in order. Runs of movement are summed and applied before an event that depends on
// the position, so +2, +3 and an activation move 5 rows and activate there. The result holds one
// track, so a later choice replaces an earlier one, whatever its deck.
BrowseResult LibraryBrowser::applyEvents(const std::vector<MidiBrowseEvent>& events, int32_t deckCount,
                                         bool browserOpen, const std::vector<int32_t>* loadedTrackIds) {
  BrowseResult result;
  bool open = browserOpen;
  // At most one of these two sums is nonzero at a time: each movement event applies the other sum
  // before adding to its own.
  int32_t pendingCursor = 0;
  int32_t pendingList = 0;
  int32_t listDeck = 0;
  const auto applyCursor = [&] {
    moveCursor(pendingCursor);
    pendingCursor = 0;
  };
  const auto flushList = [&] {
    scrollTrackList(pendingList);
    pendingList = 0;
  };
  const auto backOrClose = [&] {
    // At the root there is nothing to go back to, so the browser closes, and turns later in the
    // batch count as scroll.
    if (stack_.size() > 1) {
      back();
    } else {
      result.closed = true;
      open = false;
    }
  };
  for (const MidiBrowseEvent& event : events) {
    switch (event.action) {
      case 1:
        flushList();
        if (open) {
          pendingCursor = saturatedInt32(int64_t{pendingCursor} + event.delta);
        } else {
          result.scroll = saturatedInt32(int64_t{result.scroll} + event.delta);
        }
        break;
      case 2:
        // Pending movement belongs to the rows now shown and must be applied before the place
        // changes.
        flushList();
        applyCursor();
        setTargetDeck(event.deck, deckCount);
        if (open) {
          backOrClose();
        } else {
          result.opened = true;
          open = true;
        }
        break;
      case 3: {
        flushList();
        applyCursor();
        const BrowseResult loaded = activateHighlighted(event.deck, deckCount, true);
        if (loaded.opened) result.opened = open = true;
        // 0 means no track was activated; a choice made earlier in the batch is kept.
        if (loaded.trackId != 0) {
          result.trackId = loaded.trackId;
          result.deck = loaded.deck;
        }
        if (!loaded.error.empty()) result.error = loaded.error;
        break;
      }
      case 4:
        applyCursor();
        setTargetDeck(event.deck, deckCount);
        // Movement is summed for one deck at a time; another deck's event applies the earlier sum
        // first.
        if (pendingList != 0 && listDeck != event.deck) flushList();
        pendingList = saturatedInt32(int64_t{pendingList} + event.delta);
        listDeck = event.deck;
        break;
      case 5:
        flushList();
        applyCursor();
        backOrClose();
        break;
      case 6: {
        // A negative or unlisted deck has no loaded track to step from.
        if (!loadedTrackIds || event.deck < 0 || event.deck >= deckCount ||
            static_cast<size_t>(event.deck) >= std::min(kMaxLoadedDecks, loadedTrackIds->size())) {
          break;
        }
        // Steps on from a track this batch already chose for the deck, as loadedTrackIds still
        // names the old one. With tracks 7, 8, 9 and 7 loaded, two forward steps give 9. Pending
        // movement can wait, because adjacentTrack does not read the cursor.
        const int32_t current = result.trackId != 0 && result.deck == event.deck
                                    ? result.trackId
                                    : (*loadedTrackIds)[static_cast<size_t>(event.deck)];
        const int32_t next = adjacentTrack(current, event.delta);
        if (next != 0) {
          result.trackId = next;
          result.deck = event.deck;
        }
        break;
      }
      default: break;
    }
  }
  flushList();
  applyCursor();
  return result;
}

// Finds the neighbour in the open playlist if it shows the track, else in the library's own order.
// There is no wrapping, and 0 means no neighbour.
int32_t LibraryBrowser::adjacentTrack(int32_t trackId, int32_t direction) const {
  if (!library_ || (direction != 1 && direction != -1)) return 0;
  if (inPlaylist()) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const LibraryBrowseRow& row) {
      return row.kind == LibraryBrowseRow::kTrack && row.trackId == trackId;
    });
    if (found != rows_.end()) {
      const int64_t at = (found - rows_.begin()) + direction;
      // Row 0 is the up row, so stepping back from the first track at row 1 gives 0.
      return at > 0 && at < static_cast<int64_t>(rows_.size()) ? rows_[static_cast<size_t>(at)].trackId : 0;
    }
  }
  const std::vector<TrackInfo>& tracks = library_->tracks();
  const auto found =
      std::find_if(tracks.begin(), tracks.end(), [&](const TrackInfo& track) { return track.id == trackId; });
  // An id the library does not hold, such as 0 for an empty deck, steps forward to the first track
  // and has nothing before it.
  if (found == tracks.end()) return direction == 1 && !tracks.empty() ? tracks.front().id : 0;
  const int64_t at = (found - tracks.begin()) + direction;
  return at >= 0 && at < static_cast<int64_t>(tracks.size()) ? tracks[static_cast<size_t>(at)].id : 0;
}

// All tracks opened from the root in generation 3 gives 3/0:0/3:0. The cursor is not part of the
// key.
std::string LibraryBrowser::placeKey() const {
  std::string key = std::to_string(generation_);
  for (const BrowseLevel& level : stack_) {
    key += "/" + std::to_string(level.kind) + ":" + std::to_string(level.index);
  }
  return key;
}

// An open folder or playlist counts as selected wherever the cursor is; at the root it is the
// highlighted node, and -1 stands for none.
int32_t LibraryBrowser::selectedPlaylist() const {
  if (stack_.empty()) return -1;
  const BrowseLevel& top = stack_.back();
  if (top.kind == BrowseLevel::kFolder || top.kind == BrowseLevel::kPlaylist) return top.index;
  if (top.kind != BrowseLevel::kRoot) return -1;
  const LibraryBrowseRow* highlighted = row(cursor_);
  return highlighted && highlighted->kind == LibraryBrowseRow::kNode ? highlighted->entry : -1;
}

std::string LibraryBrowser::playlistKey(int32_t entryIndex) const {
  if (entryIndex < 1 || !validEntry(entryIndex)) return {};
  // Beside other sources a tree sits one level down and its source's name
  // leads the key, so same-named playlists of two sticks stay apart; a key
  // saved with one source still matches it by its tail (keysMatch).
  std::vector<std::string> names;
  // Depth 0 is the root, whose name stays out of the key. Names are gathered from the node
  // upwards, hence the reverse below.
  for (int32_t at = entryIndex; at > 0 && validEntry(at) && entries_[at].depth > 0;
       at = entries_[at].parentIndex) {
    names.push_back(entries_[at].name);
  }
  std::reverse(names.begin(), names.end());
  return zel::playlistKey(names);
}

std::vector<int32_t> LibraryBrowser::trackIdsOf(int32_t entryIndex) const {
  const Playlist* playlist = node(entryIndex);
  if (!playlist || !library_) return {};
  std::vector<int32_t> ids;
  for (const TrackInfo* track : library_->tracksForIds(playlist->trackIds)) ids.push_back(track->id);
  return ids;
}

const Playlist* LibraryBrowser::node(int32_t entryIndex) const {
  return validEntry(entryIndex) ? nodes_[static_cast<size_t>(entryIndex)] : nullptr;
}

const LibraryBrowseRow* LibraryBrowser::row(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < rows_.size() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

std::vector<BrowseEntry> LibraryBrowser::childrenOf(int32_t index) const {
  std::vector<BrowseEntry> children;
  for (const BrowseEntry& entry : entries_) {
    if (entry.parentIndex == index) children.push_back(entry);
  }
  return children;
}

}  // namespace zel
