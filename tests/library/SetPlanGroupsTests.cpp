/*
 * Checks how track groups are made, removed and marked on a Set Plan, and how tracks are spread
 * over idle decks. Calls that take row offsets also take the playlist's track ids in row order;
 * the library turns those into paths, and the plan stores catalogue paths under a playlist key.
 * Keys match by their trailing levels, so a group stored under one key can be found or removed
 * under another.
 */
#include <gtest/gtest.h>

#include "library/Library.h"
#include "library/SetPlan.h"

namespace zel {
namespace {

// A stick library of `count` tracks at /media/s/Contents/t<i>.mp3; ids in order.
class SetPlanGroupsTest : public ::testing::Test {
 protected:
  std::vector<int32_t> addTracks(int count) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(addTrack("/media/s/Contents/t" + std::to_string(i) + ".mp3"));
    return ids;
  }
  int32_t addTrack(const std::string& path) {
    TrackInfo track;
    track.title = path;
    track.path = path;
    return library.addOrReplaceTrack(std::move(track));
  }
  static std::string path(int i) { return "/Contents/t" + std::to_string(i) + ".mp3"; }

  Library library;
  SetPlan plan;
};

TEST_F(SetPlanGroupsTest, GroupingRefusesBadSelectionsAndLeavesThePlan) {
  const std::vector<int32_t> ids = addTracks(5);
  const int32_t noPath = addTrack("");
  // Plan text holds one path per line, so a path with a line break could not be read back.
  const int32_t lineBreak = addTrack("/media/s/Contents/a\nb.mp3");
  ASSERT_TRUE(plan.groupOffsets("P", {0, 1}, ids, library));
  const std::string before = plan.text();
  struct Case {
    std::string key;
    std::vector<uint64_t> offsets;
    std::vector<int32_t> trackIds;
    const char* error;
  };
  // Rows 0 and 1 are already grouped, so a refused call that had first dropped the overlapping
  // group would show in the text. With five ids the last row is 4, and {4, 5} runs one past it.
  // {2, 2} has two entries but only one row, hence a different sentence from {2}.
  const std::vector<Case> cases = {
      {"", {1, 2}, ids, "Open a playlist to group tracks."},
      {"P", {2}, ids, "Select at least two consecutive tracks."},
      {"P", {2, 2}, ids, "Group tracks that sit next to each other in this playlist."},
      {"P", {1, 3}, ids, "Group tracks that sit next to each other in this playlist."},
      {"P", {4, 5}, ids, "Group tracks that sit next to each other in this playlist."},
      {"P", {0, 1}, {}, "Group tracks that sit next to each other in this playlist."},
      {"P", {0, 1}, {ids[0], 999}, "A selected track has no catalogue path."},
      {"P", {0, 1}, {ids[0], noPath}, "A selected track has no catalogue path."},
      {"P\nQ", {1, 2}, ids, "A playlist name or track path holds a line break."},
      {"P\r", {1, 2}, ids, "A playlist name or track path holds a line break."},
      {"P", {0, 1}, {ids[0], lineBreak}, "A playlist name or track path holds a line break."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(plan.groupOffsets(c.key, c.offsets, c.trackIds, library, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(plan.text(), before) << c.error;
  }
}

TEST_F(SetPlanGroupsTest, GroupingReplacesOverlappingGroupsAndRecordsOneStep) {
  const std::vector<int32_t> ids = addTracks(6);
  // Offsets may come unsorted and repeated: {3, 2, 3, 4} becomes rows 2, 3, 4 in playlist order.
  ASSERT_TRUE(plan.groupOffsets("USB/P", {3, 2, 3, 4}, ids, library));
  EXPECT_EQ(plan.groupsOf("Stick/USB/P"), (std::vector<SetPlan::Group>{{path(2), path(3), path(4)}}));
  ASSERT_TRUE(plan.groupOffsets("USB/P", {0, 1}, ids, library));
  // Row 4 belongs to the group of rows 2 to 4, so that whole group goes and t2 and t3 end up
  // ungrouped; rows 0 and 1 share no track with it and stay.
  ASSERT_TRUE(plan.groupOffsets("USB/P", {4, 5}, ids, library));
  EXPECT_EQ(plan.groupsOf("USB/P"), (std::vector<SetPlan::Group>{{path(0), path(1)}, {path(4), path(5)}}));
  // The same rows again change nothing and record no step.
  ASSERT_TRUE(plan.groupOffsets("USB/P", {4, 5}, ids, library));
  int steps = 0;
  while (plan.undo()) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(plan.text(), emptySetPlanText());
}

TEST_F(SetPlanGroupsTest, UngroupingRemovesGroupsInEveryMatchingPlaylist) {
  const std::vector<int32_t> ids = addTracks(5);
  ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\nplaylist USB/Party/Set\ngroup 2\n" + path(3) + "\n" + path(4) + "\n" +
                            "playlist Party/Set\ngroup 2\n" + path(2) + "\n" + path(3) + "\ngroup 2\n" + path(0) + "\n" +
                            path(1) + "\nplaylist Other\ngroup 2\n" + path(3) + "\n" + path(4) + "\n"));
  // Row 3 is t3; row 99 lies past the five ids and is ignored. USB/Party/Set and Party/Set both
  // match the key, so each loses its group with t3. The first is then empty and drops out of the
  // text, while Other keeps its t3 because its key does not match.
  plan.ungroupOffsets("Party/Set", {3, 99}, ids, library);
  EXPECT_EQ(plan.text(), "ZELSETPLAN 1\nplaylist Party/Set\ngroup 2\n" + path(0) + "\n" + path(1) +
                             "\nplaylist Other\ngroup 2\n" + path(3) + "\n" + path(4) + "\n");
  ASSERT_TRUE(plan.undo());
  EXPECT_EQ(plan.groupsOf("USB/Party/Set").size(), 1u);
  // Nothing to remove records nothing.
  plan.clearHistory();
  plan.ungroupOffsets("Party/Set", {99}, ids, library);
  EXPECT_FALSE(plan.canUndo());
}

TEST_F(SetPlanGroupsTest, MarksNumberRunsAcrossMatchingEntries) {
  const std::vector<int32_t> t = addTracks(5);
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> rows;
    std::vector<int32_t> groupIds;
    std::vector<int32_t> offsets;
  };
  // Each marked run gets the next number from 1, in the order of matching entries and not of rows:
  // USB/Party/P comes first, so rows 3 and 4 get 1 and rows 0 to 2 get 2. In the overlapping case
  // {t0, t1} claims rows 0 and 1; {t1, t2} would need row 1 again, so row 2 stays 0.
  const std::vector<Case> cases = {
      {"overlapping runs stay unmarked",
       "playlist Party/P\ngroup 2\n" + path(0) + "\n" + path(1) + "\ngroup 2\n" + path(1) + "\n" + path(2) + "\n",
       {t[0], t[1], t[2]}, {1, 1, 0}, {0, 1, 0}},
      {"a repeated run is marked twice",
       "playlist Party/P\ngroup 2\n" + path(0) + "\n" + path(1) + "\n",
       {t[0], t[1], t[2], t[0], t[1]}, {1, 1, 0, 2, 2}, {0, 1, 0, 0, 1}},
      {"numbers count across matching entries",
       "playlist USB/Party/P\ngroup 2\n" + path(3) + "\n" + path(4) + "\nplaylist Party/P\ngroup 3\n" + path(0) + "\n" +
           path(1) + "\n" + path(2) + "\nplaylist Q\ngroup 2\n" + path(0) + "\n" + path(1) + "\n",
       {t[0], t[1], t[2], t[3], t[4]}, {2, 2, 2, 1, 1}, {0, 1, 2, 0, 1}},
      {"a group longer than the playlist marks nothing",
       "playlist Party/P\ngroup 3\n" + path(0) + "\n" + path(1) + "\n" + path(2) + "\n",
       {t[0], t[1]}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\n" + c.text)) << c.name;
    const std::vector<GroupMark> marks = plan.groupMarks("Party/P", c.rows, library);
    ASSERT_EQ(marks.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].groupId, c.groupIds[i]) << c.name << " row " << i;
      EXPECT_EQ(marks[i].offset, c.offsets[i]) << c.name << " row " << i;
      // An ungrouped row also has offset 0, so the group id must be checked too. In a group of 3
      // the last row has offset 2, as 2 + 1 equals the size.
      const bool grouped = c.groupIds[i] != 0;
      EXPECT_EQ(marks[i].first, grouped && c.offsets[i] == 0) << c.name << " row " << i;
      EXPECT_EQ(marks[i].last, grouped && c.offsets[i] + 1 == marks[i].size) << c.name << " row " << i;
    }
  }
}

TEST_F(SetPlanGroupsTest, CompanionsFollowTheFirstRowOfAGroup) {
  const std::vector<int32_t> ids = addTracks(5);
  ASSERT_TRUE(plan.groupOffsets("P", {1, 2, 3}, ids, library));
  // Only the first row of the group brings the others along: row 1 gives t2 and t3, while row 2
  // inside it, the ungrouped rows 0 and 4 and row 5 past the end give nothing.
  const std::vector<std::pair<uint64_t, std::vector<int32_t>>> cases = {
      {1, {ids[2], ids[3]}}, {2, {}}, {0, {}}, {4, {}}, {5, {}}};
  for (const auto& [offset, companions] : cases) {
    EXPECT_EQ(plan.groupCompanions("P", offset, ids, library), companions) << offset;
  }
  EXPECT_TRUE(plan.groupCompanions("Other", 1, ids, library).empty());
}

TEST(AssignIdleDecksTest, SpreadsOverDecksNeitherTakenNorPlaying) {
  using Assignments = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    int32_t afterDeck;
    int32_t visibleDecks;
    std::vector<uint8_t> states;
    Assignments expected;
  };
  // The search starts after afterDeck and wraps round. In the first case track 10 takes deck 2,
  // deck 3 is skipped for its state 2, and track 11 takes deck 0. Deck 1 is afterDeck itself and
  // is not handed out, so track 12 gets none. With -1 and four decks the start counts as deck 3,
  // so track 10 lands on deck 0.
  const std::vector<Case> cases = {
      {"stops once every deck was tried", {10, 11, 12}, 1, 4, {0, 0, 0, 2}, {{10, 2}, {11, 0}}},
      {"a negative deck counts from the end", {10, 11}, -1, 4, {0, 0, 0, 0}, {{10, 0}, {11, 1}}},
      {"sixteen decks at most", {10}, 15, 20, std::vector<uint8_t>(16, 0), {{10, 0}}},
      {"no visible decks", {10}, 0, 0, {0}, {}},
      {"no states", {10}, 0, 4, {}, {}},
      {"a state list shorter than the decks", {10}, 0, 4, {0, 0}, {}},
      {"no tracks", {}, 0, 4, {0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    Assignments got;
    for (const DeckAssignment& a : assignIdleDecks(c.ids, c.afterDeck, c.visibleDecks, c.states)) {
      got.emplace_back(a.trackId, a.deck);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zel
