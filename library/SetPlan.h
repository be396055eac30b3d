#pragma once

// Groups of consecutive tracks the DJ means to play together, per rekordbox
// playlist, with the plan's line-based text form and an undo/redo history of
// whole texts. Tracks are named by their stick catalogue path, so groups
// survive re-imports and other mount points. No lock of its own: the bridge's
// library mutex covers every call.

#include <cstdint>
#include <string>
#include <vector>

#include "library/PlaylistKeyIndex.h"

namespace zel {

class Library;

// A playlist row's place in a group; all zero for a row in no group.
struct GroupMark {
  int32_t groupId = 0;  // counted from 1 across the playlist's matching entries
  int32_t offset = 0;   // position inside the group
  int32_t size = 0;
  bool first = false;
  bool last = false;
};

struct DeckAssignment {
  int32_t trackId = 0;
  int32_t deck = 0;
};

inline constexpr const char* kSetPlanHeader = "ZELSETPLAN 1";
inline constexpr const char* kSetPlanStickFile = "PIONEER/ZEL/setplan.txt";
// Plan files larger than this are not read: a real plan is a few KiB.
inline constexpr uint64_t kSetPlanFileLimit = 16u << 20;

std::string emptySetPlanText();

class SetPlan {
 public:
  using Group = std::vector<std::string>;  // catalogue paths in playlist order

  struct PlaylistGroups {
    std::string key;
    std::vector<Group> groups;
  };

  static constexpr size_t kHistoryLimit = 64;

  std::string text() const;
  // On failure the plan is unchanged and `error` (when given) gets a sentence.
  bool parseText(const std::string& text, std::string* error = nullptr);
  bool loadText(const std::string& text, std::string* error = nullptr);
  bool mergeText(const std::string& text, std::string* error = nullptr);

  // Groups the rows at `offsets` of the playlist whose rows hold `trackIds`.
  bool groupOffsets(const std::string& key, const std::vector<uint64_t>& offsets,
                    const std::vector<int32_t>& trackIds, Library& library, std::string* error = nullptr);
  // Removes every group holding a track at one of `offsets`, in every matching playlist.
  void ungroupOffsets(const std::string& key, const std::vector<uint64_t>& offsets,
                      const std::vector<int32_t>& trackIds, Library& library);
  std::vector<GroupMark> groupMarks(const std::string& key, const std::vector<int32_t>& trackIds,
                                    Library& library) const;
  // The ids after the first row of a group, for loading alongside it.
  std::vector<int32_t> groupCompanions(const std::string& key, uint64_t offset, const std::vector<int32_t>& trackIds,
                                       Library& library) const;

  const PlaylistGroups* findPlaylist(const std::string& key) const;
  std::vector<Group> groupsOf(const std::string& key) const;
  PlaylistGroups& findOrAddPlaylist(const std::string& key);

  // The stick form: only groups whose every path is a stick catalogue path.
  std::string usbText() const;
  bool usbDirty() const { return usbText() != usbSaved_; }
  void markUsbSaved() { usbSaved_ = usbText(); }
  void setUsbSaved(const std::string& text) { usbSaved_ = text.empty() ? emptySetPlanText() : text; }

  // Saves the stick form as PIONEER/ZEL/setplan.txt under a rekordbox stick
  // root; false without a sentence when the root is no such stick. The old
  // copy stays whole until the new one is on the device.
  bool writeToUsbRoot(const std::string& root, std::string* error = nullptr) const;
  bool mergeFromUsbRoot(const std::string& root, std::string* error = nullptr);
  // A missing or unreadable file merges nothing and succeeds.
  bool mergeFile(const std::string& path, std::string* error = nullptr);

  void pushUndo(const std::string& previousText);
  bool undo();
  bool redo();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void clear();
  void clearHistory();

  const std::vector<PlaylistGroups>& playlists() const { return playlists_; }
  // The stick form as last saved to or read from a stick.
  const std::string& usbSaved() const { return usbSaved_; }

 private:
  std::vector<PlaylistGroups> playlists_;
  std::vector<std::string> undo_;
  std::vector<std::string> redo_;
  std::string usbSaved_ = emptySetPlanText();
};

bool isStickGroup(const SetPlan::Group& group);
// The catalogue path of each id's stored path; empty for an unknown id.
std::vector<std::string> cataloguePathsForTracks(const std::vector<int32_t>& trackIds, Library& library);
// Sorted, duplicates dropped: true when at least two offsets remain and they
// run one after another inside the playlist.
bool consecutiveRun(const std::vector<uint64_t>& offsets, uint64_t playlistLength, uint64_t& first,
                    uint64_t& count);
// Spreads tracks over decks after `afterDeck` that are neither taken nor
// playing (state 2); stops when every deck has been tried.
std::vector<DeckAssignment> assignIdleDecks(const std::vector<int32_t>& trackIds, int32_t afterDeck,
                                            int32_t visibleDecks, const std::vector<uint8_t>& states);
// The stick copy under a stick root, or the empty plan text when there is none
// or it is no regular file of at most kSetPlanFileLimit bytes. False only
// without `out`.
bool readSetPlanSidecar(const std::string& root, std::string* out);
std::string cataloguePath(const std::string& path);
bool isStickCataloguePath(const std::string& path);
std::string trimBlanks(const std::string& text);
bool startsWith(const std::string& text, const std::string& literal);

}  // namespace zel
