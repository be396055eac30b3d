// The editing operations of SetPlan: grouping playlist rows, their marks and
// companions, and spreading companions over idle decks.

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "library/Library.h"
#include "library/SetPlan.h"

namespace zel {
namespace {

constexpr int32_t kMaxDecks = 16;
constexpr uint8_t kDeckPlaying = 2;

bool fail(std::string* error, const char* sentence) {
  if (error) *error = sentence;
  return false;
}

// A line break would end the line early in the plan text and make it unreadable.
bool holdsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// One common path is enough, wherever it sits in either group. An empty path from an unknown id
// matches only a group that itself holds an empty path.
bool sharesPath(const SetPlan::Group& a, const SetPlan::Group& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& path) {
    return std::find(b.begin(), b.end(), path) != b.end();
  });
}

// The caller must make sure that first + count stays within marks, since nothing here checks it.
bool rowsFree(const std::vector<GroupMark>& marks, size_t first, size_t count) {
  return std::all_of(marks.begin() + first, marks.begin() + first + count,
                     [](const GroupMark& mark) { return mark.groupId == 0; });
}

// With first 4, count 3 and groupId 2, row 4 becomes {2, 0, 3, true, false} and row 6 becomes {2,
// 2, 3, false, true}.
void markRun(std::vector<GroupMark>& marks, size_t first, size_t count, int32_t groupId) {
  for (size_t k = 0; k < count; ++k) {
    const auto offset = static_cast<int32_t>(k);
    marks[first + k] = {groupId, offset, static_cast<int32_t>(count), k == 0, k + 1 == count};
  }
}

}  // namespace

// An unknown id still takes a slot, so index i of the result stays row i of trackIds; groupMarks
// relies on this.
std::vector<std::string> cataloguePathsForTracks(const std::vector<int32_t>& trackIds, Library& library) {
  std::vector<std::string> paths;
  paths.reserve(trackIds.size());
  for (int32_t id : trackIds) {
    const TrackInfo* track = library.findTrack(id);
    paths.push_back(track ? cataloguePath(track->path) : std::string());
  }
  return paths;
}

// Offsets {7, 5, 6, 5} reduce to 5, 6, 7 and give first 5 and count 3. On false, first and count
// are left as they were.
bool consecutiveRun(const std::vector<uint64_t>& offsets, uint64_t playlistLength, uint64_t& first,
                    uint64_t& count) {
  std::vector<uint64_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // The size test comes first because back() on an empty vector is undefined.
  if (sorted.size() < 2 || sorted.back() >= playlistLength) return false;
  // This works only once duplicates are gone: {5, 5, 7} spans 3 and has 3 entries, so it would
  // otherwise pass as a run.
  if (sorted.back() - sorted.front() + 1 != sorted.size()) return false;
  first = sorted.front();
  count = sorted.size();
  return true;
}

// Several entries can match one key, and this returns just the first, whereas groupMarks and
// ungroupOffsets go through all that match.
const SetPlan::PlaylistGroups* SetPlan::findPlaylist(const std::string& key) const {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const PlaylistGroups& entry) { return keysMatch(entry.key, key); });
  return found == playlists_.end() ? nullptr : &*found;
}

std::vector<SetPlan::Group> SetPlan::groupsOf(const std::string& key) const {
  const PlaylistGroups* entry = findPlaylist(key);
  return entry ? entry->groups : std::vector<Group>();
}

// Compares keys exactly, not with keysMatch, so a differently written key gets its own entry. The
// reference points into playlists_ and may dangle once another entry is added or removed.
SetPlan::PlaylistGroups& SetPlan::findOrAddPlaylist(const std::string& key) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const PlaylistGroups& entry) { return entry.key == key; });
  if (found != playlists_.end()) return *found;
  return playlists_.emplace_back(PlaylistGroups{key, {}});
}

// Every check comes before the first change, so a refused call leaves both the plan and its
// history untouched.
bool SetPlan::groupOffsets(const std::string& key, const std::vector<uint64_t>& offsets,
                           const std::vector<int32_t>& trackIds, Library& library, std::string* error) {
  if (key.empty()) return fail(error, "Open a playlist to group tracks.");
  if (offsets.size() < 2) return fail(error, "Select at least two consecutive tracks.");
  uint64_t first = 0;
  uint64_t count = 0;
  if (!consecutiveRun(offsets, trackIds.size(), first, count)) {
    return fail(error, "Group tracks that sit next to each other in this playlist.");
  }
  Group group;
  for (uint64_t row = first; row < first + count; ++row) {
    const TrackInfo* track = library.findTrack(trackIds[row]);
    if (!track || track->path.empty()) return fail(error, "A selected track has no catalogue path.");
    group.push_back(cataloguePath(track->path));
  }
  if (holdsLineBreak(key) || std::any_of(group.begin(), group.end(), holdsLineBreak)) {
    return fail(error, "A playlist name or track path holds a line break.");
  }
  // Taken before findOrAddPlaylist, which may already add an entry, so that undo returns to the
  // true earlier state.
  const std::string before = text();
  PlaylistGroups& entry = findOrAddPlaylist(key);
  // Overlapping groups go as a whole rather than shrink: grouping B and C drops an existing group
  // of A and B, leaving A ungrouped. This must run before the move below, as it still reads group.
  std::erase_if(entry.groups, [&](const Group& old) { return sharesPath(old, group); });
  entry.groups.push_back(std::move(group));
  pushUndo(before);
  return true;
}

void SetPlan::ungroupOffsets(const std::string& key, const std::vector<uint64_t>& offsets,
                             const std::vector<int32_t>& trackIds, Library& library) {
  const std::string before = text();
  std::vector<int32_t> selected;
  for (uint64_t offset : offsets) {
    // Offsets past the end of the playlist are skipped, not treated as an error.
    if (offset < trackIds.size()) selected.push_back(trackIds[offset]);
  }
  const Group paths = cataloguePathsForTracks(selected, library);
  for (PlaylistGroups& entry : playlists_) {
    if (!keysMatch(entry.key, key)) continue;
    std::erase_if(entry.groups, [&](const Group& group) { return sharesPath(group, paths); });
  }
  // Must wait until the loop above is done, because erasing from playlists_ would invalidate its
  // iteration.
  std::erase_if(playlists_, [](const PlaylistGroups& entry) { return entry.groups.empty(); });
  pushUndo(before);
}

// Groups are located by their path sequence, not by stored row numbers. One whose tracks are no
// longer adjacent and in order gets no marks here but stays in the plan.
std::vector<GroupMark> SetPlan::groupMarks(const std::string& key, const std::vector<int32_t>& trackIds,
                                           Library& library) const {
  std::vector<GroupMark> marks(trackIds.size());
  const std::vector<std::string> rows = cataloguePathsForTracks(trackIds, library);
  // Rows by path, so each group only tries the rows that hold its first track.
  std::unordered_map<std::string_view, std::vector<size_t>> rowsOf;
  // The map's keys are views into rows, so rows must not change while it is in use. Each index
  // list comes out ascending.
  for (size_t i = 0; i < rows.size(); ++i) rowsOf[rows[i]].push_back(i);
  int32_t nextGroup = 1;
  for (const PlaylistGroups& entry : playlists_) {
    if (!keysMatch(entry.key, key)) continue;
    for (const Group& group : entry.groups) {
      const size_t count = group.size();
      if (count < 2 || count > rows.size()) continue;
      const auto starts = rowsOf.find(group.front());
      if (starts == rowsOf.end()) continue;
      for (size_t i : starts->second) {
        // Starts are ascending, so once one leaves too little room, the later ones do too.
        if (i + count > rows.size()) break;
        if (!std::equal(group.begin(), group.end(), rows.begin() + static_cast<ptrdiff_t>(i))) continue;
        // The first group to claim a row keeps it. For group A, A over rows A, A, A, rows 0 and 1
        // are marked, the start at row 1 is refused, and row 2 has no room.
        if (!rowsFree(marks, i, count)) continue;
        // A group that occurs twice in the playlist gets a separate id for each place, and ids
        // advance only when a run is really marked.
        markRun(marks, i, count, nextGroup++);
      }
    }
  }
  return marks;
}

// Only a group's first row yields companions; a later row or an ungrouped one gives an empty list.
// For offset 4 in a group of 3, the result is the ids at rows 5 and 6.
std::vector<int32_t> SetPlan::groupCompanions(const std::string& key, uint64_t offset,
                                              const std::vector<int32_t>& trackIds, Library& library) const {
  const std::vector<GroupMark> marks = groupMarks(key, trackIds, library);
  if (offset >= marks.size()) return {};
  const GroupMark& mark = marks[offset];
  if (mark.groupId == 0 || !mark.first || mark.size < 2) return {};
  const uint64_t end = std::min<uint64_t>(offset + static_cast<uint64_t>(mark.size), trackIds.size());
  return {trackIds.begin() + static_cast<ptrdiff_t>(offset + 1), trackIds.begin() + static_cast<ptrdiff_t>(end)};
}

std::vector<DeckAssignment> assignIdleDecks(const std::vector<int32_t>& trackIds, int32_t afterDeck,
                                            int32_t visibleDecks, const std::vector<uint8_t>& states) {
  if (visibleDecks <= 0 || states.empty() || trackIds.empty()) return {};
  const int32_t n = std::min(visibleDecks, kMaxDecks);
  // A short state list cannot say which decks play; assign nothing rather than guess.
  if (states.size() < static_cast<size_t>(n)) return {};
  std::vector<bool> taken(static_cast<size_t>(n), false);
  // Brings any afterDeck into 0 to n - 1, as % keeps the sign in C++: with n = 4, -1 becomes 3, so
  // the search begins at deck 0.
  const int32_t start = ((afterDeck % n) + n) % n;
  // The starting deck counts as taken, so it is never handed out even when idle.
  taken[static_cast<size_t>(start)] = true;
  int32_t deck = (start + 1) % n;
  std::vector<DeckAssignment> assignments;
  for (int32_t trackId : trackIds) {
    int32_t tried = 0;
    // With n = 4, afterDeck 0 and states {2, 0, 2, 0}, the first track gets deck 1 and the second
    // skips playing deck 2 for deck 3. A third tries all four decks in vain.
    while (tried < n && (taken[static_cast<size_t>(deck)] || states[static_cast<size_t>(deck)] == kDeckPlaying)) {
      deck = (deck + 1) % n;
      ++tried;
    }
    // The remaining tracks are left out, so the result can be shorter than trackIds.
    if (tried == n) break;
    assignments.push_back({trackId, deck});
    taken[static_cast<size_t>(deck)] = true;
    deck = (deck + 1) % n;
  }
  return assignments;
}

}  // namespace zel
