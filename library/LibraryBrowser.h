#pragma once

// The library as a short list for encoder-driven screens: a stack of places
// (root, folder, playlist, all tracks), the rows of the top place and a
// highlighted row. It reads the library through a pointer and changes nothing
// in it: call it under the library mutex and rebuild after every import.

#include <cstdint>
#include <string>
#include <vector>

#include "library/MidiBrowseEvent.h"

namespace zel {

class Library;
struct Playlist;

struct BrowseEntry {
  int32_t index = 0;
  int32_t parentIndex = -1;  // -1 for the root entry
  int32_t depth = 0;
  bool isFolder = false;
  int32_t trackCount = 0;
  std::string name;
};

struct BrowseLevel {
  static constexpr uint8_t kRoot = 0;
  static constexpr uint8_t kFolder = 1;
  static constexpr uint8_t kPlaylist = 2;
  static constexpr uint8_t kAllTracks = 3;
  uint8_t kind = kRoot;
  int32_t index = 0;  // entry index of a folder or playlist
};

struct LibraryBrowseRow {
  static constexpr uint8_t kUp = 0;
  static constexpr uint8_t kAllTracks = 1;
  static constexpr uint8_t kNode = 2;
  static constexpr uint8_t kTrack = 3;
  uint8_t kind = kUp;
  int32_t entry = 0;
  int32_t trackId = 0;
  std::string title;
  std::string detail;
  bool isFolder = false;
};

struct BrowseResult {
  bool opened = false;
  bool closed = false;
  int32_t trackId = 0;  // a track to load; 0 for none
  int32_t deck = 0;
  int32_t scroll = 0;  // scroll that arrived while the browser was closed
  std::string error;
};

class LibraryBrowser {
 public:
  static constexpr size_t kMaxLoadedDecks = 16;

  explicit LibraryBrowser(Library* library = nullptr) : library_(library) {}

  void setLibrary(Library* library) { library_ = library; }
  void rebuild();
  void refresh();

  void setTargetDeck(int32_t deck, int32_t deckCount) { targetDeck_ = clampDeck(deck, deckCount); }
  static int32_t clampDeck(int32_t deck, int32_t deckCount);
  int32_t targetDeck() const { return targetDeck_; }

  int32_t setCursor(int32_t index);
  int32_t cursor();
  void moveCursor(int32_t delta);
  // Moves through a track list without landing on the up row.
  void scrollTrackList(int32_t delta);
  void back();
  void openAllTracks();
  void openNode(int32_t entryIndex);

  BrowseResult activate(const LibraryBrowseRow& row, int32_t deck, int32_t deckCount, bool reportEntering);
  BrowseResult activateAt(int32_t rowIndex, int32_t deck, int32_t deckCount, bool reportEntering);
  BrowseResult activateHighlighted(int32_t deck, int32_t deckCount, bool reportEntering);
  // `loadedTrackIds` holds the library id on each deck (0 for none), may be null.
  BrowseResult applyEvents(const std::vector<MidiBrowseEvent>& events, int32_t deckCount, bool browserOpen,
                           const std::vector<int32_t>* loadedTrackIds = nullptr);
  int32_t adjacentTrack(int32_t trackId, int32_t direction) const;

  // The generation and the stack, so a remote surface can tell whether its view is current.
  std::string placeKey() const;
  bool inAllTracks() const { return !stack_.empty() && stack_.back().kind == BrowseLevel::kAllTracks; }
  bool inPlaylist() const { return !stack_.empty() && stack_.back().kind == BrowseLevel::kPlaylist; }
  int32_t selectedPlaylist() const;
  std::string playlistKey(int32_t entryIndex) const;
  std::vector<int32_t> trackIdsOf(int32_t entryIndex) const;
  const Playlist* node(int32_t entryIndex) const;
  const LibraryBrowseRow* row(int32_t index) const;
  std::vector<BrowseEntry> childrenOf(int32_t index) const;

  uint64_t generation() const { return generation_; }
  const std::vector<BrowseEntry>& entries() const { return entries_; }
  const std::vector<BrowseLevel>& stack() const { return stack_; }
  const std::vector<LibraryBrowseRow>& rows() const { return rows_; }
  const std::string& title() const { return title_; }

 private:
  bool validEntry(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < entries_.size(); }
  void flatten(const Playlist& node, int32_t parentIndex, int32_t depth);
  void refreshRoot();
  void refreshFolder(int32_t index);
  void refreshPlaylist(int32_t index);
  void refreshAllTracks();
  LibraryBrowseRow nodeRow(const BrowseEntry& entry) const;
  void enter(BrowseLevel place, int32_t cursor);
  void clampCursor();

  Library* library_ = nullptr;
  uint64_t generation_ = 0;
  std::vector<BrowseEntry> entries_;
  std::vector<const Playlist*> nodes_;
  std::vector<BrowseLevel> stack_;
  std::vector<LibraryBrowseRow> rows_;
  std::string title_;
  int32_t cursor_ = 0;
  int32_t targetDeck_ = 0;
};

}  // namespace zel
