// The set plan as the application edits it: plan text, undo and redo, the
// stick copy, grouping rows of a flattened playlist and spreading tracks over
// idle decks. Everything that touches the plan holds the library mutex.

#include <algorithm>

#include "bridge/EngineBridge.h"

namespace {

// Negative offsets are dropped; order and repeats are the plan's to sort out.
std::vector<uint64_t> rowOffsets(std::span<const int64_t> offsets) {
  // The sign test has to come before the cast: converted to uint64_t, an offset of -1 would become
  // 18446744073709551615 and name a row far past the end. For {3, -1, 3, 0} the result is {3, 3,
  // 0}. Empty input, or input of negatives only, gives an empty list.
  std::vector<uint64_t> kept;
  for (const int64_t offset : offsets) {
    if (offset >= 0) kept.push_back(static_cast<uint64_t>(offset));
  }
  return kept;
}

}  // namespace

// The view is copied into an owned string, so the plan never holds a pointer into the caller's
// buffer. The result and the error text are the plan's own, passed on unchanged.
bool EngineBridge::loadSetPlanText(std::string_view text, std::string* error) {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.loadText(std::string(text), error);
}

bool EngineBridge::mergeSetPlanText(std::string_view text, std::string* error) {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.mergeText(std::string(text), error);
}

// The string is built before the lock is released, so the caller owns a copy that later edits
// cannot change.
std::string EngineBridge::setPlanText() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.text();
}

std::string EngineBridge::setPlanUsbText() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.usbText();
}

bool EngineBridge::setPlanUsbDirty() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.usbDirty();
}

// The answer holds only while the lock is held. Another thread may edit the plan before the caller
// acts on it, so the result of undoSetPlan itself is what tells whether a step was undone.
bool EngineBridge::setPlanCanUndo() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.canUndo();
}

bool EngineBridge::setPlanCanRedo() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.canRedo();
}

bool EngineBridge::undoSetPlan() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.undo();
}

bool EngineBridge::redoSetPlan() {
  std::lock_guard lock(libraryMutex_);
  return setPlan_.redo();
}

// Writing and marking happen under one lock, so no edit can slip in between and be marked as saved
// without being on the stick. A failed write returns before the mark, which leaves the plan's
// saved state as it was.
bool EngineBridge::writeSetPlanToUsbRoot(std::string_view stickRoot, std::string* error) {
  std::lock_guard lock(libraryMutex_);
  if (!setPlan_.writeToUsbRoot(std::string(stickRoot), error)) return false;
  setPlan_.markUsbSaved();
  return true;
}

// Takes no lock because it touches neither the plan nor the library. The text is only handed back;
// the plan changes when it is passed to loadSetPlanText or mergeSetPlanText. A read that stores
// nothing gives an empty string.
std::string EngineBridge::readSetPlanUsbSidecar(std::string_view stickRoot) {
  std::string text;
  zel::readSetPlanSidecar(std::string(stickRoot), &text);
  return text;
}

void EngineBridge::markSetPlanUsbSaved() {
  std::lock_guard lock(libraryMutex_);
  setPlan_.markUsbSaved();
}

// The rows are looked up and the plan is changed under the same lock, so the offsets are matched
// against the very rows that were read. Releasing the mutex between the two would let the playlist
// shift under the offsets.
bool EngineBridge::groupOffsets(std::span<const int64_t> offsets, int64_t playlistIndex,
                                std::string* error) {
  std::lock_guard lock(libraryMutex_);
  const PlaylistRows rows = playlistRowsLocked(playlistIndex);
  return setPlan_.groupOffsets(rows.key, rowOffsets(offsets), rows.trackIds, library_, error);
}

void EngineBridge::ungroupOffsets(std::span<const int64_t> offsets, int64_t playlistIndex) {
  std::lock_guard lock(libraryMutex_);
  const PlaylistRows rows = playlistRowsLocked(playlistIndex);
  setPlan_.ungroupOffsets(rows.key, rowOffsets(offsets), rows.trackIds, library_);
}

std::vector<BridgeGroupMark> EngineBridge::groupMarksForPlaylist(int64_t playlistIndex) {
  std::lock_guard lock(libraryMutex_);
  const PlaylistRows rows = playlistRowsLocked(playlistIndex);
  std::vector<BridgeGroupMark> marks;
  for (const zel::GroupMark& mark : setPlan_.groupMarks(rows.key, rows.trackIds, library_)) {
    // The braces fill BridgeGroupMark by position, so this order must follow the order of its
    // members. Swapping two integer members there would still compile and would mix up the values.
    marks.push_back({mark.groupId, mark.offset, mark.size, mark.first, mark.last});
  }
  return marks;
}

std::vector<int64_t> EngineBridge::groupCompanionsAfterOffset(int64_t offset,
                                                              int64_t playlistIndex) {
  std::lock_guard lock(libraryMutex_);
  const PlaylistRows rows = playlistRowsLocked(playlistIndex);
  // A negative offset is raised to 0 here and so asks about the first row, whereas rowOffsets
  // drops negatives. The 32-bit track ids are widened to 64 bits by the iterator pair in the
  // return.
  const std::vector<int32_t> ids = setPlan_.groupCompanions(
      rows.key, static_cast<uint64_t>(std::max<int64_t>(offset, 0)), rows.trackIds, library_);
  return {ids.begin(), ids.end()};
}

// Works from its arguments alone, without the plan or the library, and therefore takes no lock.
// The caller's states are a copy in time: a deck that changes afterwards does not alter the
// result.
std::vector<BridgeDeckAssignment> EngineBridge::assignIdleDecks(std::span<const int64_t> trackIds,
                                                                int64_t afterDeck,
                                                                int64_t visibleDecks,
                                                                std::span<const int64_t> states) {
  constexpr int64_t kStateSlots = 16;
  std::vector<int32_t> ids;
  for (const int64_t id : trackIds) ids.push_back(static_cast<int32_t>(id));
  // Limits the count to the table's size, so 20 becomes 16 and -1 becomes 0. Zero needs its own
  // case in the remainder below, which would otherwise divide by zero. With 4 visible decks an
  // afterDeck of 6 becomes 2.
  const int64_t decks = std::clamp<int64_t>(visibleDecks, 0, kStateSlots);
  std::vector<uint8_t> table(kStateSlots, 0);
  // Stops at the shorter of the two counts. With 4 visible decks and 2 states, slots 0 and 1 are
  // filled and the others keep the value 0.
  for (size_t i = 0; i < static_cast<size_t>(decks) && i < states.size(); ++i) {
    table[i] = static_cast<uint8_t>(states[i]);
  }
  // Only the deck's place among the visible decks matters, so a wide deck number is reduced first.
  const auto deck = static_cast<int32_t>(decks == 0 ? 0 : afterDeck % decks);
  std::vector<BridgeDeckAssignment> made;
  for (const zel::DeckAssignment& assignment :
       zel::assignIdleDecks(ids, deck, static_cast<int32_t>(decks), table)) {
    made.push_back({assignment.trackId, assignment.deck});
  }
  return made;
}
