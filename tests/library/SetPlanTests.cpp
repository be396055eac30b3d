/*
 * Checks the Set Plan text format and the operations on it: parsing, writing, merging, undo and
 * the stick form. The text is a header line, then playlist lines followed by groups that state
 * their size and list that many paths. The tests mainly compare what text() gives back, so the
 * written form is the common yardstick. parseText keeps the undo history and leaves it to the
 * caller to record the earlier text with pushUndo, whereas loadText clears the history.
 */
#include <gtest/gtest.h>

#include "library/SetPlan.h"

namespace zel {
namespace {

const std::string kPlan =
    "ZELSETPLAN 1\nplaylist USB/Party\ngroup 2\n/Contents/a.mp3\n/Contents/b.mp3\n"
    "group 3\n/Contents/c.mp3\n/Contents/d.mp3\n/Contents/e.mp3\n";

TEST(SetPlanTest, KeysAndCataloguePaths) {
  EXPECT_EQ(playlistKey({"USB", "", "Mix"}), "USB/(untitled)/Mix");
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // Keys match when they are equal, or when one is the tail of the other, cut at a level, and that
  // tail has at least two levels. So A/B matches X/A/B but not XA/B, and B alone does not match
  // X/B.
  const Case cases[] = {
      {"A/B", "A/B", true},  {"A/B", "X/A/B", true}, {"X/A/B", "A/B", true}, {"A/B", "XA/B", false},
      {"X/B", "B", false},   {"", "A", false},       {"A/B", "C/D", false},  {"USB/Party/Warm-up", "Party/Warm-up", true},
  };
  for (const Case& c : cases) EXPECT_EQ(keysMatch(c.a, c.b), c.match) << c.a << " " << c.b;
  // Backslashes become slashes and what comes before /Contents/ is cut; a path without that folder
  // stays whole.
  EXPECT_EQ(cataloguePath("C:\\Music\\Contents\\Artist\\t.mp3"), "/Contents/Artist/t.mp3");
  EXPECT_EQ(cataloguePath("/Users/me/t.mp3"), "/Users/me/t.mp3");
  EXPECT_TRUE(isStickCataloguePath("/media/s/Contents/x.mp3"));
  EXPECT_FALSE(isStickCataloguePath("/Users/me/t.mp3"));
  EXPECT_EQ(trimBlanks(" \t a b\r "), "a b");
}

TEST(SetPlanTest, ReaderSentencesLeaveTheEarlierPlan) {
  struct Case {
    std::string text;
    const char* error;
  };
  // 99999999999 is too large and counts as not a number, whereas -3 is read as one and fails the
  // minimum of two. A line holding just a carriage return is an empty path, and a blank before
  // playlist makes the line unknown.
  const Case cases[] = {
      {"ZELSETPLAN 2\n", "Not a Set Plan file."},
      {"hello", "Not a Set Plan file."},
      {"ZELSETPLAN 1\nplaylist \n", "A playlist key is empty."},
      {"ZELSETPLAN 1\ngroup 2\n/a\n/b\n", "A group has no playlist."},
      {"ZELSETPLAN 1\nplaylist P\ngroup x\n", "A group size is not a number."},
      {"ZELSETPLAN 1\nplaylist P\ngroup 99999999999\n", "A group size is not a number."},
      {"ZELSETPLAN 1\nplaylist P\ngroup 1\n/a\n", "A group must contain at least two tracks."},
      {"ZELSETPLAN 1\nplaylist P\ngroup -3\n", "A group must contain at least two tracks."},
      {"ZELSETPLAN 1\nplaylist P\ngroup 2\n/a\n", "A group is truncated."},
      {"ZELSETPLAN 1\nplaylist P\ngroup 2\n/a\n\r\n/b\n", "A group path is empty."},
      {"ZELSETPLAN 1\n playlist P\n", "Unexpected Set Plan line."},
      {"ZELSETPLAN 1\nplaylist P\nfoo\n", "Unexpected Set Plan line."},
  };
  SetPlan plan;
  ASSERT_TRUE(plan.loadText(kPlan));
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(plan.parseText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(plan.text(), kPlan);
  }
}

TEST(SetPlanTest, ReadsHeaderVariantsAndRoundTrips) {
  SetPlan plan;
  for (const char* text : {"ZELSETPLAN 1", "ZELSETPLAN 1\n", " \tZELSETPLAN 1 \r\n", "",
                           "ZELSETPLAN 1\nplaylist Lonely\n"}) {
    // A full plan is put in before each variant, so leftovers would show. A playlist without
    // groups is not written out.
    ASSERT_TRUE(plan.parseText(kPlan));
    EXPECT_TRUE(plan.parseText(text)) << text;
    EXPECT_EQ(plan.text(), emptySetPlanText()) << text;
  }
  ASSERT_TRUE(plan.parseText(kPlan));
  EXPECT_EQ(plan.text(), kPlan);
  // Size 3abc reads as 3, carriage returns at line ends are dropped, and the second P entry joins
  // the first, so its group lands before Q.
  ASSERT_TRUE(plan.parseText("ZELSETPLAN 1\r\nplaylist P\r\ngroup 3abc\r\nC:\\x\\Contents\\a.mp3\r\n/b\r\n/c\r\n"
                             "playlist Q\ngroup 2\n/d\n/e\nplaylist P\ngroup 2\n/f\n/g\n"));
  EXPECT_EQ(plan.text(),
            "ZELSETPLAN 1\nplaylist P\ngroup 3\n/Contents/a.mp3\n/b\n/c\ngroup 2\n/f\n/g\n"
            "playlist Q\ngroup 2\n/d\n/e\n");
}

TEST(SetPlanTest, MergeReplacesMatchingKeysAtTheEnd) {
  SetPlan plan;
  ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\nplaylist USB/Party/Warm-up\ngroup 2\n/a\n/b\n"
                            "playlist Other\ngroup 2\n/x\n/y\n"));
  // Party/Warm-up is the tail of USB/Party/Warm-up, so the old entry goes and the new one is added
  // at the end, which moves Other to the front.
  ASSERT_TRUE(plan.mergeText("ZELSETPLAN 1\nplaylist Party/Warm-up\ngroup 2\n/p\n/q\n"));
  ASSERT_EQ(plan.playlists().size(), 2u);
  EXPECT_EQ(plan.playlists()[0].key, "Other");
  EXPECT_EQ(plan.playlists()[1].key, "Party/Warm-up");
  const std::string before = plan.text();
  std::string error;
  EXPECT_FALSE(plan.mergeText("junk", &error));
  EXPECT_EQ(error, "Not a Set Plan file.");
  EXPECT_TRUE(plan.mergeText(emptySetPlanText()));
  EXPECT_EQ(plan.text(), before);
}

// A name ending in a blank, or holding "/" or "\\", keeps its groups through
// a write and a read, and never passes for folder levels.
TEST(SetPlanTest, KeysReadBackAsWrittenAndEscapeTheLevelSeparator) {
  struct Case {
    std::vector<std::string> names;
    const char* key;
  };
  // A slash inside a name gets a backslash before it and a backslash is doubled, so the single
  // name AC/DC stays one level while the names AC and DC give two.
  const Case cases[] = {
      {{"USB", "Warm-up "}, "USB/Warm-up "},
      {{"USB", " Opening"}, "USB/ Opening"},
      {{"USB", "AC/DC"}, "USB/AC\\/DC"},
      {{"USB", "AC", "DC"}, "USB/AC/DC"},
      {{"USB", "back\\slash"}, "USB/back\\\\slash"},
      {{"USB", "ends\\"}, "USB/ends\\\\"},
  };
  for (const Case& c : cases) {
    const std::string key = playlistKey(c.names);
    EXPECT_EQ(key, c.key);
    SetPlan plan;
    plan.findOrAddPlaylist(key).groups.push_back({"/Contents/a.mp3", "/Contents/b.mp3"});
    SetPlan read;
    ASSERT_TRUE(read.loadText(plan.text())) << key;
    ASSERT_NE(read.findPlaylist(key), nullptr) << key;
    EXPECT_EQ(read.text(), plan.text());
  }
  EXPECT_FALSE(keysMatch(playlistKey({"USB", "AC/DC"}), playlistKey({"USB", "AC", "DC"})));
  EXPECT_FALSE(keysMatch(playlistKey({"AC/DC"}), playlistKey({"X", "AC", "DC"})));
  EXPECT_TRUE(keysMatch(playlistKey({"USB", "Rock", "AC/DC"}), playlistKey({"Rock", "AC/DC"})));
  // In the first key the slash before AC is escaped as part of the name Rock/AC, so AC/DC is no
  // tail cut at a level.
  EXPECT_FALSE(keysMatch(playlistKey({"USB", "Rock/AC", "DC"}), playlistKey({"AC", "DC"})));
}

// Files written by earlier builds wrote keys whole and read them trimmed.
TEST(SetPlanTest, PlansOfEarlierBuildsStillRead) {
  SetPlan plan;
  ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\r\nplaylist USB/Warm-up \r\ngroup 2\r\n/Contents/a.mp3\r\n/Contents/b.mp3\r\n"));
  // Only the carriage return is dropped from the key line; the blank before it belongs to the
  // name.
  EXPECT_NE(plan.findPlaylist(playlistKey({"USB", "Warm-up "})), nullptr);
  EXPECT_EQ(plan.findPlaylist(playlistKey({"USB", "Warm-up"})), nullptr);
}

// Merged one by one, each incoming playlist replaces every matching one, the
// incoming ones included; the shortcut must give the same plan.
TEST(SetPlanTest, MergeMatchesEntryByEntryReplacement) {
  SetPlan plan;
  ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\nplaylist A/B/C\ngroup 2\n/a\n/b\nplaylist Z\ngroup 2\n/z\n/y\n"
                            "playlist B/C\ngroup 2\n/c\n/d\n"));
  // X/B/C replaces B/C but leaves A/B/C, since neither of those two is the tail of the other.
  // Y/X/B/C then replaces the X/B/C just added, and New matches nothing.
  ASSERT_TRUE(plan.mergeText("ZELSETPLAN 1\nplaylist X/B/C\ngroup 2\n/p\n/q\nplaylist Y/X/B/C\ngroup 2\n/r\n/s\n"
                             "playlist New\ngroup 2\n/t\n/u\n"));
  EXPECT_EQ(plan.text(), "ZELSETPLAN 1\nplaylist A/B/C\ngroup 2\n/a\n/b\nplaylist Z\ngroup 2\n/z\n/y\n"
                         "playlist Y/X/B/C\ngroup 2\n/r\n/s\n"
                         "playlist New\ngroup 2\n/t\n/u\n");
}

// What a merge leaves is saved, so it must read back; otherwise the plan stays.
TEST(SetPlanTest, AMergeThatWouldNotReadBackLeavesThePlan) {
  SetPlan plan;
  // Put in directly, past the parser: reading drops a carriage return at the end of a line, so
  // this key would come back as Held.
  plan.findOrAddPlaylist("Held\r").groups.push_back({"/Contents/a.mp3", "/Contents/b.mp3"});
  const std::string before = plan.text();
  std::string error;
  EXPECT_FALSE(plan.mergeText(kPlan, &error));
  EXPECT_EQ(error, "The merged Set Plan would not read back.");
  EXPECT_EQ(plan.text(), before);
}

TEST(SetPlanTest, HistoryKeepsSixtyFourAndRedoesWhatWasUndone) {
  SetPlan plan;
  std::vector<std::string> texts;
  // texts[i] is the plan before change i. Of 70 steps the first 6 fall out, so 64 undos stop at
  // texts[6], and one redo gives texts[7].
  for (int i = 0; i < 70; ++i) {
    const std::string previous = plan.text();
    texts.push_back(previous);
    ASSERT_TRUE(plan.parseText("ZELSETPLAN 1\nplaylist P\ngroup 2\n/a" + std::to_string(i) + "\n/b\n"));
    plan.pushUndo(previous);
  }
  int undone = 0;
  while (plan.undo()) ++undone;
  EXPECT_EQ(undone, 64);
  EXPECT_EQ(plan.text(), texts[70 - 64]);
  ASSERT_TRUE(plan.redo());
  EXPECT_EQ(plan.text(), texts[70 - 63]);
  // A no-op change keeps redo; a real one empties it.
  plan.pushUndo(plan.text());
  EXPECT_TRUE(plan.canRedo());
  const std::string previous = plan.text();
  ASSERT_TRUE(plan.parseText(kPlan));
  plan.pushUndo(previous);
  EXPECT_FALSE(plan.canRedo());
  ASSERT_TRUE(plan.loadText(kPlan));
  EXPECT_FALSE(plan.canUndo());
}

TEST(SetPlanTest, StickFormKeepsOnlyStickGroups) {
  SetPlan plan;
  EXPECT_FALSE(plan.usbDirty());
  // One path outside /Contents/ keeps the whole group off the stick, so the stick form stays empty
  // and nothing needs saving.
  ASSERT_TRUE(plan.loadText("ZELSETPLAN 1\nplaylist Home\ngroup 2\n/Users/a.mp3\n/Contents/b.mp3\n"));
  EXPECT_EQ(plan.usbText(), emptySetPlanText());
  EXPECT_FALSE(plan.usbDirty());
  ASSERT_TRUE(plan.mergeText(kPlan));
  EXPECT_EQ(plan.usbText(), kPlan);
  EXPECT_TRUE(plan.usbDirty());
  plan.markUsbSaved();
  EXPECT_FALSE(plan.usbDirty());
  // Dirty means that the stick form differs from the text last noted as saved.
  plan.setUsbSaved("");
  EXPECT_TRUE(plan.usbDirty());
  EXPECT_FALSE(isStickGroup({"/Contents/a.mp3"}));
}

}  // namespace
}  // namespace zel
