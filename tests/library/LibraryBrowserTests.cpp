/*
 * Checks how LibraryBrowser turns a library's tracks and playlist tree into rows, and how opening,
 * going back and batches of events move through them. The fixture fills a Library and then calls
 * rebuild(), which makes the browser list the tree. The tests then drive the browser and compare
 * its place, cursor, rows or results. Row 0 is "All tracks" at the root and ".." in the places
 * below it, so a list's own entries start at row 1. Track id 0 stands for no track.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "library/Library.h"
#include "library/LibraryBrowser.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

// Five tracks; the tree holds playlists A (1, 2, 3) and B (4) at the top and
// folder F holding playlist C (5, 1). Entries in pre-order: root, A, B, F, C.
class LibraryBrowserTest : public ::testing::Test {
 protected:
  // The tracks go in first because the playlists are written with the ids that addOrReplaceTrack()
  // returns. rebuild() comes last, once the tree is complete.
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) {
      TrackInfo track;
      track.title = "T" + std::to_string(i);
      track.path = "/music/t" + std::to_string(i) + ".mp3";
      track.resolvedPath = track.path;
      ids.push_back(library.addOrReplaceTrack(std::move(track)));
    }
    Playlist folder{"F", true, {}, {{"C", false, {ids[4], ids[0]}, {}}}};
    library.root().children = {{"A", false, {ids[0], ids[1], ids[2]}, {}}, {"B", false, {ids[3]}, {}}, folder};
    browser.rebuild();
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const LibraryBrowseRow& row : browser.rows()) out.push_back(row.title);
    return out;
  }

  Library library;
  std::vector<int32_t> ids;
  // Declared after the library whose address it takes, so it is built after it and destroyed
  // before it.
  LibraryBrowser browser{&library};
};

TEST_F(LibraryBrowserTest, RootListsTheWholeTreeAndPlacesHaveTheirRows) {
  EXPECT_EQ(browser.title(), "Playlists");
  EXPECT_EQ(titles(), (std::vector<std::string>{"All tracks", "A", "B", "F", "C"}));
  EXPECT_EQ(browser.rows()[0].detail, "5 tracks");
  EXPECT_EQ(browser.rows()[2].detail, "1 tracks");
  EXPECT_EQ(browser.rows()[3].detail, "folder");
  // The root has depth 0, F 1 and C 2. F lists no tracks itself; its count of 2 comes from C below
  // it.
  EXPECT_EQ(browser.entries()[4].depth, 2);
  EXPECT_EQ(browser.entries()[3].trackCount, 2);
  EXPECT_EQ(browser.placeKey(), "1/0:0");
  EXPECT_EQ(browser.playlistKey(4), "F/C");
  EXPECT_EQ(browser.playlistKey(0), "");
  EXPECT_EQ(browser.trackIdsOf(4), (std::vector<int32_t>{ids[4], ids[0]}));
  EXPECT_EQ(browser.childrenOf(3).size(), 1u);

  // Opening C directly also records the folder on the way: after the leading number the key reads
  // root 0:0, folder 1:3, playlist 2:4. So back() leads to F, not straight to the root.
  browser.openNode(4);
  EXPECT_EQ(browser.placeKey(), "1/0:0/1:3/2:4");
  EXPECT_EQ(browser.title(), "C");
  EXPECT_EQ(titles(), (std::vector<std::string>{"..", "T5", "T1"}));
  EXPECT_EQ(browser.cursor(), 1);
  EXPECT_EQ(browser.selectedPlaylist(), 4);
  browser.back();
  EXPECT_EQ(browser.title(), "F");
  EXPECT_EQ(titles(), (std::vector<std::string>{"..", "C"}));
  EXPECT_EQ(browser.cursor(), 1);  // the row that leads back into C
  browser.openAllTracks();
  EXPECT_TRUE(browser.inAllTracks());
  EXPECT_EQ(browser.rows().size(), 6u);
  browser.back();
  EXPECT_EQ(browser.cursor(), 0);  // the "All tracks" row
  // The tree has entries 0 to 4; an index outside it leaves the place as it was.
  browser.openNode(99);
  EXPECT_EQ(browser.placeKey(), "1/0:0");

  // Without a library the browser keeps its root title, has no rows, and answers a load with an
  // error text.
  LibraryBrowser empty(nullptr);
  empty.rebuild();
  EXPECT_TRUE(empty.rows().empty());
  EXPECT_EQ(empty.title(), "Playlists");
  EXPECT_EQ(empty.activateHighlighted(0, 4, false).error, "No browsed row is available to load.");
}

// "missing" follows the file in use: a track present at its stored path has
// no relinked path and is not missing.
TEST_F(LibraryBrowserTest, TrackRowsJoinTheirDetails) {
  test::TempDir dir;
  const std::string here = (dir / "here.mp3").string();
  std::ofstream(here) << "x";
  const std::string gone = (dir / "gone.mp3").string();
  struct Case {
    std::string title;
    std::string artist;
    double bpm;
    double seconds;
    std::string path;
    std::string resolvedPath;
    std::string shareSource;
    const char* rowTitle;
    const char* detail;
  };
  // Times are rounded to whole seconds before they are split, so 59.6 gives 1:00 and not 0:60;
  // 245.4 gives 4:05. A zero or negative time and a zero tempo are left out, and 1e300 is cut to
  // 1e12 so that it still prints. The last track has no file either, but its share source keeps it
  // from being called missing.
  const std::vector<Case> cases = {
      {"Song", "Artist", 128.0, 365.0, gone, here, "", "Song",
       "Artist  \u00b7  128 BPM  \u00b7  6:05"},
      {"", "", 127.6, 245.4, gone, "", "", "gone.mp3", "128 BPM  \u00b7  4:05  \u00b7  missing"},
      {"Song", "", 0.0, 59.6, here, "", "", "Song", "1:00"},
      {"Song", "", 1e300, -1.0, gone, gone, "", "Song", "1000000000000 BPM  \u00b7  missing"},
      {"Song", "", 0.0, 0.0, gone, "", "peer", "Song", ""},
  };
  for (const Case& c : cases) {
    Library one;
    TrackInfo track;
    track.title = c.title;
    track.artist = c.artist;
    track.bpm = c.bpm;
    track.durationSeconds = c.seconds;
    track.path = c.path;
    track.resolvedPath = c.resolvedPath;
    track.shareSource = c.shareSource;
    one.addOrReplaceTrack(std::move(track));
    LibraryBrowser rows(&one);
    rows.rebuild();
    rows.openAllTracks();
    ASSERT_EQ(rows.rows().size(), 2u);
    EXPECT_EQ(rows.rows()[1].title, c.rowTitle);
    EXPECT_EQ(rows.rows()[1].detail, c.detail) << c.path << " " << c.resolvedPath;
    // The library's own count must agree with the label the row shows.
    EXPECT_EQ(one.unresolvedCount(), std::string(c.detail).ends_with("missing") ? 1 : 0);
  }
}

TEST_F(LibraryBrowserTest, EventBatchesMoveActivateAndReport) {
  using Events = std::vector<MidiBrowseEvent>;
  const std::vector<int32_t> loaded = {0, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<void(LibraryBrowser&)> setup;
    Events events;
    bool open;
    const char* placeKey;
    int32_t cursor;
    BrowseResult expected;
  };
  const auto atA = [](LibraryBrowser& b) { b.openNode(1); };
  const auto atRoot = [](LibraryBrowser&) {};
  // An event is an action, a deck and a step. In the first case two steps take the cursor from row
  // 0 to row 2, B, before the load opens it and puts the cursor on row 1. A load for deck 9 of 4
  // goes to deck 3. Two adjacent steps on an empty deck give track 1, then track 2.
  const std::vector<Case> cases = {
      {"scrolls wait for the load", atRoot, {{1, 0, 1}, {1, 0, 1}, {3, 1, 0}}, true, "1/0:0/2:2", 1,
       {true, false, 0, 0, 0, ""}},
      {"scroll while closed is reported", atRoot, {{1, 0, 3}}, false, "1/0:0", 0, {false, false, 0, 0, 3, ""}},
      {"view while open at the root closes", atRoot, {{2, 0, 0}}, true, "1/0:0", 0, {false, true, 0, 0, 0, ""}},
      {"view while closed opens", atRoot, {{2, 0, 0}}, false, "1/0:0", 0, {true, false, 0, 0, 0, ""}},
      {"view while open goes back", atA, {{2, 0, 0}}, true, "1/0:0", 1, {false, false, 0, 0, 0, ""}},
      {"load on a track row", atA, {{1, 0, 1}, {3, 2, 0}}, true, "1/0:0/2:1", 2, {false, false, 2, 2, 0, ""}},
      {"load clamps the deck", atA, {{3, 9, 0}}, true, "1/0:0/2:1", 1, {false, false, 1, 3, 0, ""}},
      {"list scroll up stays on the up row", [](LibraryBrowser& b) { b.openNode(1); b.setCursor(0); },
       {{4, 0, -1}}, true, "1/0:0/2:1", 0, {}},
      {"list scroll down leaves the up row", [](LibraryBrowser& b) { b.openNode(1); b.setCursor(0); },
       {{4, 0, 1}}, true, "1/0:0/2:1", 1, {}},
      {"list scroll never reaches the up row", atA, {{4, 0, -5}}, true, "1/0:0/2:1", 1, {}},
      {"list scrolls of two decks are applied apart", atA, {{4, 0, 1}, {4, 1, 5}}, true, "1/0:0/2:1", 3, {}},
      {"back at the root closes", atRoot, {{5, 0, 0}}, true, "1/0:0", 0, {false, true, 0, 0, 0, ""}},
      {"adjacent steps from the loaded track", atA, {{6, 1, 1}, {6, 1, 1}}, true, "1/0:0/2:1", 1,
       {false, false, 2, 1, 0, ""}},
      {"adjacent needs a deck in range", atA, {{6, 7, 1}, {6, -1, 1}}, true, "1/0:0/2:1", 1, {}},
      {"unknown actions are ignored", atA, {{9, 0, 1}}, true, "1/0:0/2:1", 1, {}},
  };
  for (const Case& c : cases) {
    // The cases share one browser. The previous one may have ended inside a playlist, and
    // rebuild() brings it back to the root with the cursor on row 0.
    browser.rebuild();
    c.setup(browser);
    std::vector<int32_t> decks = loaded;
    // The deck list is passed by pointer, so each case gets its own copy. The number before the
    // key's first slash is left out of the comparison below, as the cases rebuild the browser
    // again and again.
    const BrowseResult got = browser.applyEvents(c.events, 4, c.open, &decks);
    // The tests' library ids run 1..5, so ids stand for themselves.
    EXPECT_EQ(browser.placeKey().substr(browser.placeKey().find('/')), std::string(c.placeKey).substr(1)) << c.name;
    EXPECT_EQ(browser.cursor(), c.cursor) << c.name;
    EXPECT_EQ(got.opened, c.expected.opened) << c.name;
    EXPECT_EQ(got.closed, c.expected.closed) << c.name;
    EXPECT_EQ(got.trackId, c.expected.trackId) << c.name;
    EXPECT_EQ(got.deck, c.expected.deck) << c.name;
    EXPECT_EQ(got.scroll, c.expected.scroll) << c.name;
    EXPECT_EQ(got.error, c.expected.error) << c.name;
  }
}

TEST_F(LibraryBrowserTest, AdjacentTrackStopsAtTheEnds) {
  browser.openNode(1);
  // Each entry is start, direction and expected track. Track 5 is not in A, so its neighbours come
  // from the whole library: none after it, track 4 before it. From the second track of A, a step
  // of 2 would pass the third and last, which gives 0.
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> inPlaylist = {
      {ids[0], 1, ids[1]}, {ids[2], 1, 0}, {ids[0], -1, 0}, {ids[1], 2, 0}, {ids[4], 1, 0}, {ids[4], -1, ids[3]}};
  for (const auto& [from, direction, to] : inPlaylist) {
    EXPECT_EQ(browser.adjacentTrack(from, direction), to) << from << " " << direction;
  }
  browser.openAllTracks();
  EXPECT_EQ(browser.adjacentTrack(ids[0], -1), 0);
  EXPECT_EQ(browser.adjacentTrack(ids[4], 1), 0);
  // An id the library does not know starts at the first track when stepping forward and finds
  // nothing when stepping back.
  EXPECT_EQ(browser.adjacentTrack(999, 1), ids[0]);
  EXPECT_EQ(browser.adjacentTrack(999, -1), 0);
}

}  // namespace
}  // namespace zel
