/*
 * Checks the bridge's library calls: importing a rekordbox stick or XML file, paging and searching
 * tracks, grouping neighbouring playlist rows into a Set Plan, handing tracks to idle decks and
 * finding moved files. Playlist calls take an index into playlists(), where 0 is the root, and
 * grouping takes row offsets within that playlist; track calls take library ids. Plan edits go
 * through an undo history and a dirty flag, which a successful write to the stick clears. The last
 * test reads and loads while another thread imports.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bridge/BridgeRig.h"
#include "bridge/FakeStick.h"
#include "engine/decode/ChunkFileBuilder.h"
#include "library/rekordbox/PdbFixtures.h"
#include "library/rekordbox/RekordboxXmlFixtures.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::BridgeRig;
using test::pollLoads;
using test::writeBytes;

// An output stream doesn't create missing folders, so they are made first. The unnamed stream
// closes at the end of its statement, which leaves the file complete when this returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order of the tracks, so comparing ids checks the sorting as well as the selection.
std::vector<int64_t> idsOf(const std::vector<BridgeTrack>& tracks) {
  std::vector<int64_t> ids;
  for (const BridgeTrack& track : tracks) ids.push_back(track.trackId);
  return ids;
}

// A rekordbox stick on a fake USB mount with both tracks' audio made by
// ffmpeg; the test drives the bridge alone.
class BridgeStickLibraryThreaded : public testing::Test {
 protected:
  void SetUp() override {
    // The second file isn't tried when the first fails. SetUp doesn't skip by itself: the test
    // that plays audio looks at media_, and the one on damaged sticks runs without it.
    media_ = test::makeSineFile(stick.root / "Contents" / "Opening.mp3", 5.0) &&
             test::makeSineFile(stick.root / "Contents" / "Closing.mp3", 1.0);
  }

  test::FakeStick stick;
  bool media_ = false;
  BridgeRig rig;
};

// The stages build on one another: the search supplies the id that is loaded, and list index 2 is
// the playlist whose rows are grouped, saved, undone and redone.
TEST_F(BridgeStickLibraryThreaded, ImportListPlayGroupAndSaveToTheStick) {
  if (!media_) GTEST_SKIP() << "ffmpeg could not make test media";
  const BridgeImportSummary summary = rig->importRekordboxUsb(stick.root.string());
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(summary.tracksImported, 2);
  EXPECT_EQ(summary.playlistsImported, 2);
  EXPECT_EQ(summary.tracksMissingFiles, 0);
  EXPECT_EQ(rig->trackCount(), 2);

  struct Row {
    int64_t index, parent, depth;
    bool folder;
    int64_t count;
    std::string name;
  };
  // The tree is listed depth first with parents before their children, so index equals the
  // position in the list. A folder counts the entries below it, not distinct tracks: 2 in Early
  // plus 1 in Late gives 3, although two tracks were imported.
  const Row expected[] = {{0, -1, 0, true, 3, "USB"},
                          {1, 0, 1, true, 3, "Sets"},
                          {2, 1, 2, false, 2, "Early"},
                          {3, 1, 2, false, 1, "Late"}};
  const std::vector<BridgePlaylist> lists = rig->playlists();
  ASSERT_EQ(lists.size(), std::size(expected));
  for (size_t i = 0; i < lists.size(); ++i) {
    const Row& row = expected[i];
    EXPECT_EQ(lists[i].index, row.index) << i;
    EXPECT_EQ(lists[i].parentIndex, row.parent) << i;
    EXPECT_EQ(lists[i].depth, row.depth) << i;
    EXPECT_EQ(lists[i].isFolder, row.folder) << i;
    EXPECT_EQ(lists[i].trackCount, row.count) << i;
    EXPECT_EQ(lists[i].name, row.name) << i;
  }

  const std::vector<BridgeTrack> early = rig->playlistTracks(2);
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[0].title, "Closing");
  EXPECT_EQ(early[1].title, "Opening");
  EXPECT_EQ(early[1].artist, "Ann");
  EXPECT_EQ(early[1].filePath, (stick.root / "Contents" / "Opening.mp3").string());
  EXPECT_TRUE(early[1].hasAnalysis);
  // The search ignores case and matches part of a title, so "OPEN" finds "Opening".
  const std::vector<BridgeTrack> found = rig->search("OPEN", 10);
  ASSERT_EQ(idsOf(found), std::vector<int64_t>{early[1].trackId});

  ASSERT_TRUE(rig->start()) << rig->lastError();
  ASSERT_TRUE(rig->loadTrackId(found[0].trackId, 0));
  const auto loads = pollLoads(*rig, 1);
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_TRUE(loads[0].ok) << loads[0].error;
  // The bridge knows the deck's track once the load result is polled, before the engine has taken
  // the load.
  EXPECT_EQ(rig->trackIdOnDeck(0), found[0].trackId);
  rig.backend->step();  // the engine takes the load
  ASSERT_TRUE(rig->togglePlayDeck(0));
  BridgeSnapshot snapshot{};
  for (int cycle = 0; cycle < 4; ++cycle) rig.backend->step();
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.decks[0].state, BridgeDeckStatePlaying);

  // These are row offsets in the playlist, not track ids: row 0 is Closing and row 1 is Opening.
  const int64_t rows[] = {0, 1};
  std::string error;
  ASSERT_TRUE(rig->groupOffsets(rows, 2, &error)) << error;
  // Paths are written from the stick's root, so the plan doesn't depend on where the stick is
  // mounted. The playlist is named by its folders without the root's own name.
  EXPECT_EQ(
      rig->setPlanUsbText(),
      "ZELSETPLAN 1\nplaylist Sets/Early\ngroup 2\n/Contents/Closing.mp3\n/Contents/Opening.mp3\n");
  EXPECT_EQ(rig->groupCompanionsAfterOffset(0, 2), std::vector<int64_t>{early[1].trackId});
  EXPECT_TRUE(rig->setPlanUsbDirty());
  // The trailing slash must make no difference: the sidecar is read back below through the root
  // without one.
  ASSERT_TRUE(rig->writeSetPlanToUsbRoot(stick.root.string() + "/"));
  EXPECT_FALSE(rig->setPlanUsbDirty());
  EXPECT_EQ(EngineBridge::readSetPlanUsbSidecar(stick.root.string()), rig->setPlanUsbText());

  ASSERT_TRUE(rig->setPlanCanUndo());
  ASSERT_TRUE(rig->undoSetPlan());
  EXPECT_EQ(rig->setPlanText(), "ZELSETPLAN 1\n");
  // Undoing removes the group from the plan but not from the stick, so the two differ again and
  // the plan is dirty.
  EXPECT_TRUE(rig->setPlanUsbDirty());
  // The grouping was the single edit, so a second undo has nothing to take back and returns false.
  EXPECT_FALSE(rig->undoSetPlan());
  ASSERT_TRUE(rig->redoSetPlan());
  EXPECT_EQ(rig->setPlanText(), EngineBridge::readSetPlanUsbSidecar(stick.root.string()));
  EXPECT_FALSE(rig->setPlanCanRedo());
}

TEST_F(BridgeStickLibraryThreaded,
       HostileSticksFailWithTheReadersSentenceAndGetNothingWrittenOutside) {
  const std::vector<uint8_t> pdb = test::smallExportPdb();
  // Just the first 100 bytes of a good database are kept, so the reader runs out of data.
  writeBytes(stick.root / "PIONEER" / "rekordbox" / "export.pdb",
             std::vector<uint8_t>(pdb.begin(), pdb.begin() + 100));
  const BridgeImportSummary cut = rig->importRekordboxUsb(stick.root.string());
  EXPECT_FALSE(cut.ok);
  // A fresh Library reads the same stick, which shows that the bridge passes the reader's text on
  // unchanged without that text being repeated here.
  EXPECT_EQ(cut.error, Library().importRekordboxUsb(stick.root.string()).error);
  EXPECT_FALSE(cut.error.empty());
  // The XML breaks off inside a tag. Neither failed import may leave tracks behind.
  writeText(stick.root / "broken.xml", "<DJ_PLAYLISTS><COLLECTION><TRACK TrackID=\"1\"");
  const BridgeImportSummary broken = rig->importRekordboxXml((stick.root / "broken.xml").string());
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(broken.error.empty());
  EXPECT_EQ(rig->trackCount(), 0);

  // PIONEER/ZEL planted as a link to a folder off the stick.
  test::TempDir outside;
  // The whole database is put back, so the link is what stands in the way of the write that
  // follows.
  writeBytes(stick.root / "PIONEER" / "rekordbox" / "export.pdb", pdb);
  fs::create_symlink(outside.path(), stick.root / "PIONEER" / "ZEL");
  ASSERT_TRUE(rig->loadSetPlanText(
      "ZELSETPLAN 1\nplaylist P\ngroup 2\n/Contents/a.mp3\n/Contents/b.mp3\n"));
  EXPECT_FALSE(rig->writeSetPlanToUsbRoot(stick.root.string()));
  // Checked apart from the return value, since a write that reports failure could still have left
  // a file behind the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(rig->setPlanUsbDirty()) << "a failed write is not recorded as saved";
}

// A library of numbered tracks: tracks n = 1..6 titled "Track n" at
// /stick/Contents/tn.mp3 (the fifth without a title), in one playlist.
class BridgeLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // The tests below count on the library giving out ids 1 to 6 in this order, so track n has id
    // n and sits at row n - 1.
    rig->withLibrary([](Library& library) {
      Playlist list;
      list.name = "List";
      for (int n = 1; n <= 6; ++n) {
        TrackInfo track;
        track.title = n == 5 ? "" : "Track " + std::to_string(n);
        track.artist = n == 2 ? "Match" : "";
        track.path = "/stick/Contents/t" + std::to_string(n) + ".mp3";
        list.trackIds.push_back(library.addOrReplaceTrack(std::move(track)));
      }
      list.trackIds.push_back(999);  // an id the library does not hold
      library.root().children.push_back(list);
      // withLibrary hands back what the callback returns; the value isn't used here.
      return 0;
    });
  }
  BridgeRig rig;
};

TEST_F(BridgeLibrary, PagingSteppingAndSearch) {
  struct Case {
    const char* name;
    std::function<std::vector<int64_t>()> run;
    std::vector<int64_t> ids;
  };
  // Turns "no such track" into an empty list, so that stepping fits the same table as paging and
  // search.
  auto step = [&](int64_t id, int64_t direction) {
    const std::optional<BridgeTrack> track = rig->adjacentTrackToTrackId(id, direction);
    return track ? std::vector<int64_t>{track->trackId} : std::vector<int64_t>{};
  };
  // Paging takes a zero-based row, so row 4 starts at id 5; a negative row starts at 0. The limit
  // INT64_MAX would overflow if it were simply added to row 5. Steps other than 1 and -1 find
  // nothing, and an unknown id leads to the first track going forward and to none going back. A
  // search limit below 1 counts as 1. Track 5 is missing from the hits for "track" because its
  // title is empty.
  const Case cases[] = {
      {"page from -5", [&] { return idsOf(rig->tracksFrom(-5, 3)); }, {1, 2, 3}},
      {"page limit 0", [&] { return idsOf(rig->tracksFrom(0, 0)); }, {}},
      {"page past the end", [&] { return idsOf(rig->tracksFrom(6, 3)); }, {}},
      {"page cut at the end", [&] { return idsOf(rig->tracksFrom(4, 100)); }, {5, 6}},
      {"page of a huge limit", [&] { return idsOf(rig->tracksFrom(5, INT64_MAX)); }, {6}},
      {"next", [&] { return step(3, 1); }, {4}},
      {"previous", [&] { return step(3, -1); }, {2}},
      {"direction 2", [&] { return step(3, 2); }, {}},
      {"unknown id forward", [&] { return step(77, 1); }, {1}},
      {"unknown id back", [&] { return step(77, -1); }, {}},
      {"last forward", [&] { return step(6, 1); }, {}},
      {"first back", [&] { return step(1, -1); }, {}},
      {"search", [&] { return idsOf(rig->search("track", 100)); }, {1, 2, 3, 4, 6}},
      {"search artist", [&] { return idsOf(rig->search("MATCH", 100)); }, {2}},
      {"search limit 2", [&] { return idsOf(rig->search("track", 2)); }, {1, 2}},
      {"search limit 0", [&] { return idsOf(rig->search("track", 0)); }, {1}},
      {"search limit -3", [&] { return idsOf(rig->search("track", -3)); }, {1}},
      {"search empty", [&] { return idsOf(rig->search("", 10)); }, {}},
      {"playlist leaves out unknown ids",
       [&] { return idsOf(rig->playlistTracks(1)); },
       {1, 2, 3, 4, 5, 6}},
      {"playlist -1", [&] { return idsOf(rig->playlistTracks(-1)); }, {}},
      {"playlist beyond", [&] { return idsOf(rig->playlistTracks(2)); }, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.ids) << c.name;
}

TEST_F(BridgeLibrary, TrackValuesFollowTheFieldRules) {
  const std::vector<BridgeTrack> tracks = rig->tracksFrom(4, 1);
  ASSERT_EQ(tracks.size(), 1u);
  // Without a title the file name from the stored path stands in.
  EXPECT_EQ(tracks[0].title, "t5.mp3");
  EXPECT_EQ(tracks[0].filePath, "/stick/Contents/t5.mp3");
  EXPECT_FALSE(tracks[0].resolved);
  EXPECT_FALSE(tracks[0].hasAnalysis);
  rig->withLibrary([](Library& library) {
    TrackInfo* track = library.findTrack(5);
    track->path.clear();
    track->resolvedPath = "/found/t5.mp3";
    track->analysisPath = "/a/ANLZ0000.DAT";
    return 0;
  });
  const std::optional<BridgeTrack> track = rig->adjacentTrackToTrackId(4, 1);
  ASSERT_TRUE(track.has_value());
  // The title doesn't fall back on the resolved path's file name, although filePath does use the
  // resolved path.
  EXPECT_EQ(track->title, "(untitled)");
  EXPECT_EQ(track->filePath, "/found/t5.mp3");
  EXPECT_TRUE(track->resolved);
  EXPECT_TRUE(track->hasAnalysis);
  // An analysis path is enough for hasAnalysis, but it doesn't give the track a beatgrid.
  EXPECT_FALSE(track->hasBeatgrid);
}

TEST_F(BridgeLibrary, AnEmptyTreeListsTheRootAlone) {
  // clear() returns nothing, so the comma supplies the value that withLibrary passes back.
  rig->withLibrary([](Library& library) { return library.root().children.clear(), 0; });
  const std::vector<BridgePlaylist> lists = rig->playlists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].index, 0);
  EXPECT_EQ(lists[0].parentIndex, -1);
  EXPECT_EQ(lists[0].depth, 0);
}

TEST_F(BridgeLibrary, GroupingTexts) {
  const std::string kNotNext = "Group tracks that sit next to each other in this playlist.";
  struct Case {
    const char* name;
    std::vector<int64_t> offsets;
    int64_t playlist;
    std::string error;  // empty: grouped
  };
  // The case that succeeds has to stay last, because the refused ones expect an empty undo
  // history. Negative rows are dropped before counting, so {-1, 0} leaves a single row. {4, 3, 3}
  // is sorted and freed of its repeat and becomes rows 3 and 4. Row 6 is out of range although the
  // playlist stores seven ids, since the unknown 999 makes no row.
  const Case cases[] = {
      {"the root", {0, 1}, 0, "Open a playlist to group tracks."},
      {"beyond the tree", {0, 1}, 9, "Open a playlist to group tracks."},
      {"a gap", {3, 5}, 1, kNotNext},
      {"one row twice", {3, 3}, 1, kNotNext},
      {"past the rows", {5, 6}, 1, kNotNext},
      {"a negative dropped", {-1, 0}, 1, "Select at least two consecutive tracks."},
      {"unsorted with a repeat", {4, 3, 3}, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string before = rig->setPlanText();
    std::string error = "untouched";
    const bool grouped = rig->groupOffsets(c.offsets, c.playlist, &error);
    EXPECT_EQ(grouped, c.error.empty()) << c.name;
    if (c.error.empty()) {
      // A successful call leaves the caller's error text as it was.
      EXPECT_EQ(error, "untouched") << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_EQ(rig->setPlanText(), before) << c.name;
      EXPECT_FALSE(rig->setPlanCanUndo()) << c.name;
    }
  }
  // There is one mark for each row, and group 0 means ungrouped. Rows 3 and 4 hold ids 4 and 5.
  const std::vector<BridgeGroupMark> marks = rig->groupMarksForPlaylist(1);
  ASSERT_EQ(marks.size(), 6u);
  for (size_t row = 0; row < marks.size(); ++row) {
    EXPECT_EQ(marks[row].groupId, row == 3 || row == 4 ? 1 : 0) << row;
  }
  EXPECT_TRUE(marks[3].first);
  EXPECT_TRUE(marks[4].last);
  // Companions are the group's members after the given row, so row 3 yields id 5 and the last row
  // yields none.
  EXPECT_EQ(rig->groupCompanionsAfterOffset(3, 1), std::vector<int64_t>{5});
  EXPECT_TRUE(rig->groupCompanionsAfterOffset(4, 1).empty());
  EXPECT_TRUE(rig->groupCompanionsAfterOffset(-2, 1).empty());

  // Taking one row out of a pair dissolves the group, since a single track isn't kept as one.
  const int64_t second[] = {4};
  rig->ungroupOffsets(second, 1);
  EXPECT_EQ(rig->setPlanText(), "ZELSETPLAN 1\n");
}

TEST_F(BridgeLibrary, PlanTextLoadMergeAndTheirFailures) {
  const std::string plan =
      "ZELSETPLAN 1\nplaylist List\ngroup 2\n/Contents/t1.mp3\n/Contents/t2.mp3\n";
  ASSERT_TRUE(rig->loadSetPlanText(plan));
  // Grouping after the load gives the history a step, so the failures below can show that they
  // leave both the plan and its history alone.
  const int64_t rows[] = {2, 3};
  ASSERT_TRUE(rig->groupOffsets(rows, 1));
  const std::string grouped = rig->setPlanText();
  struct Case {
    const char* name;
    // Picks between the two calls, which must report broken text in the same way.
    bool merge;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"not a plan", false, "ZELSETPLAN 2\n", "Not a Set Plan file."},
      {"cut group", true, "ZELSETPLAN 1\nplaylist P\ngroup 2\n/Contents/a.mp3\n",
       "A group is truncated."},
      {"group first", true, "ZELSETPLAN 1\ngroup 2\n", "A group has no playlist."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(c.merge ? rig->mergeSetPlanText(c.text, &error)
                         : rig->loadSetPlanText(c.text, &error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(rig->setPlanText(), grouped) << c.name;
    EXPECT_TRUE(rig->setPlanCanUndo()) << c.name;
  }
  // A plan with nothing but its header merges without effect.
  ASSERT_TRUE(rig->mergeSetPlanText("ZELSETPLAN 1\n"));
  EXPECT_EQ(rig->setPlanText(), grouped);
  // Empty text is accepted as an empty plan, and loading it drops the undo history too.
  ASSERT_TRUE(rig->loadSetPlanText(""));
  EXPECT_EQ(rig->setPlanText(), "ZELSETPLAN 1\n");
  EXPECT_FALSE(rig->setPlanCanUndo());
}

TEST(BridgeIdleDecks, AssignIdleDecks) {
  struct Case {
    const char* name;
    std::vector<int64_t> ids;
    int64_t afterDeck;
    int64_t visible;
    std::vector<int64_t> states;
    std::vector<std::array<int64_t, 2>> assigned;
  };
  // The search begins at the deck after afterDeck, wraps round and leaves afterDeck itself out.
  // With afterDeck 1 and deck 0 playing, decks 2 and 3 are free, so the third track gets none. An
  // afterDeck of -1 counts as the last deck, 3. The state 0x102 has the low byte 2 and so is not
  // idle. Forty visible decks are cut to sixteen, which makes deck 0 follow deck 15.
  const Case cases[] = {
      {"deck 0 plays", {7, 8, 9}, 1, 4, {2, 0, 0, 0}, {{7, 2}, {8, 3}}},
      {"deck -1 takes the last", {7, 8, 9, 10}, -1, 4, {0, 0, 0, 0}, {{7, 0}, {8, 1}, {9, 2}}},
      {"states by their low byte", {7}, 0, 2, {0, 0x102}, {}},
      {"ids as 32-bit", {(int64_t{1} << 32) + 5}, 0, 2, {0, 0}, {{5, 1}}},
      {"no visible decks", {7}, 0, 0, {}, {}},
      {"more than sixteen visible", {7}, 15, 40, {}, {{7, 0}}},
      {"a short state list counts the rest empty", {7, 8}, 0, 3, {0}, {{7, 1}, {8, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<std::array<int64_t, 2>> assigned;
    for (const BridgeDeckAssignment& a :
         EngineBridge::assignIdleDecks(c.ids, c.afterDeck, c.visible, c.states)) {
      assigned.push_back({a.trackId, a.deck});
    }
    EXPECT_EQ(assigned, c.assigned) << c.name;
  }
}

// Tracks stored under a folder that is gone; the music folder holds the
// file under another folder name, so only the name index finds it.
class BridgeRelink : public testing::Test {
 protected:
  // The folder in this path is never created, so the track starts out without its file.
  int64_t addTrack(const std::string& name) {
    return rig->withLibrary([&](Library& library) {
      TrackInfo track;
      track.path = (dir / "gone" / "old" / name).string();
      return library.addOrReplaceTrack(std::move(track));
    });
  }
  test::TempDir dir;
  BridgeRig rig;
};

TEST_F(BridgeRelink, TheNameIndexIsBuiltOnlyWhenAskedAndNeeded) {
  writeText(dir / "music" / "unrelated.mp3", "x");
  rig->addMusicRoot("");
  rig->addMusicRoot((dir / "music").string());
  // The result is the number of tracks still without a file, and the flag allows walking the music
  // folders.
  EXPECT_EQ(rig->relinkBuildingIndex(true), 0) << "nothing missing: no index";

  const int64_t id = addTrack("Song.mp3");
  // Written after the first call on purpose: an index built then and kept would not contain this
  // file.
  writeText(dir / "music" / "moved" / "deep" / "Song.mp3", "x");
  EXPECT_EQ(rig->relinkBuildingIndex(false), 1) << "the folders are not walked";
  EXPECT_EQ(rig->unresolvedCount(), 1);
  EXPECT_EQ(rig->relinkBuildingIndex(true), 0);
  const std::vector<BridgeTrack> tracks = rig->tracksFrom(0, 1);
  ASSERT_EQ(idsOf(tracks), std::vector<int64_t>{id});
  EXPECT_TRUE(tracks[0].resolved);
  EXPECT_EQ(tracks[0].filePath, (dir / "music" / "moved" / "deep" / "Song.mp3").string());
  EXPECT_EQ(rig->unresolvedCount(), 0);
}

// An import on another thread while this one reads: every answer sees the
// library before or after the import, never half of it.
TEST(BridgeLibraryThreaded, ReadsDuringAnImportSeeItWholeOrNotAtAll) {
  // Large enough to give the import a chance to overlap the reads below.
  constexpr int kTracks = 5000;
  test::TempDir dir;
  writeText(dir / "big.xml", test::largeRekordboxXml(kTracks, 1));
  BridgeRig rig;
  const fs::path audio = dir / "a.wav";
  writeBytes(audio, test::wavFile(1, 2, 16, test::Bytes(4 * 4410, 0)));
  // This title also matches the search, so a reader may count 1 hit before the import or 5001
  // after it, and anything between would be a half-imported library.
  const int64_t first = rig->withLibrary([&](Library& library) {
    TrackInfo track;
    track.title = "Track zero";
    track.path = audio.string();
    return library.addOrReplaceTrack(std::move(track));
  });
  ASSERT_TRUE(rig->start()) << rig->lastError();

  std::thread importer(
      [&] { EXPECT_TRUE(rig->importRekordboxXml((dir / "big.xml").string()).ok); });
  bool loaded = false;
  // Checks in this loop use EXPECT: a failed ASSERT would leave the function before the join, and
  // destroying a running thread object ends the program.
  for (int round = 0; round < 50; ++round) {
    // The limit of 10000 lies above the 5001 possible hits, so it never cuts the count.
    const size_t hits = rig->search("track", kTracks * 2).size();
    EXPECT_TRUE(hits == 1 || hits == kTracks + 1) << hits;
    const std::vector<BridgePlaylist> lists = rig->playlists();
    EXPECT_TRUE(lists.size() == 1 || (lists.size() == 2 && lists[1].trackCount == kTracks))
        << lists.size();
    // The |= doesn't short-circuit, so each round tries a load, on decks 0 and 1 in turn.
    loaded |= rig->loadTrackId(first, round % 2);
  }
  // The importer uses rig and dir by reference, and the final counts hold only once it has
  // finished.
  importer.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(rig->trackCount(), kTracks + 1);
  EXPECT_EQ(rig->playlistTracks(1).size(), static_cast<size_t>(kTracks));
}

}  // namespace
}  // namespace zel
