/*
 * Feeds scripted controller gestures and link actions to an engine model through its fake bridge,
 * and checks what they do to the highlight, the target deck, the browse stack and the loads sent
 * back. The tests queue events on the bridge, call the matching handler once, and then read the
 * model and the recorded calls. The later tests go the other way: they publish the browse window
 * to players and to the link, and count how often something is really sent. Most start in a
 * 400-track playlist whose row n is track 100 + n, with the highlight on row 1.
 */
#include <gtest/gtest.h>

#include "ZEL/AppRig.h"
#include "ZEL/engine/BrowseCollection.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;
using Place = EngineModel::BrowsePlace;

// The action number that leads a browse event; a deck and a signed amount follow it. The numbers
// are what the model acts on, so they must stay in step with it.
enum : uint8_t { kTurn = 1, kView = 2, kLoad = 3, kMove = 4, kBack = 5, kNeighbour = 6 };

// A running model over the scripted collection, standing in the 400-track
// playlist "Big" with the library shown.
struct BrowsingApp : FakeApp {
  // The collection must be filled before the reload that reads it, and row 4 exists only after
  // that reload. The records are cleared last, so a test sees only the calls and publishes it
  // causes itself.
  BrowsingApp() {
    fillCollection(*bridge);
    engine->start();
    giveDecks(*engine);
    engine->reloadBrowser();
    engine->activateBrowseRow(rowAt(*engine, 4), 0, true, {});
    bridge->calls.clear();
    bridge->cdjPublishes.clear();
  }
  std::vector<std::string> loads() const {
    std::vector<std::string> found;
    for (const std::string& call : bridge->calls) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      if (call.rfind("loadTrackId", 0) == 0) found.push_back(call);
    }
    return found;
  }
};

TEST(EngineModelBrowsing, GesturesMergeInOrder) {
  struct Case {
    const char* what;
    bool library;
    bool midiPanel;
    std::vector<BridgeBrowseEvent> events;
    int64_t index;
    int64_t zoomSteps;  // linked waveform epoch raised
    int64_t target;
    std::vector<std::string> loads;
  };
  const std::vector<BridgeBrowseEvent> fiveTurns(5, {kTurn, 0, 1});
  // All cases start on row 1. Five turns give 1 + 5 = 6, or a single zoom step when the library is
  // hidden, as they are merged first. Two moves for different decks are applied in turn, 1 + 2 + 1
  // = 4, and the last deck stays the target. A load waits for the turns queued before it, so it
  // takes row 4, which is track 104. Ten turns back stop at the up row, and the move then counts
  // from there.
  const Case cases[] = {
      {"turns scroll while the library shows", true, false, fiveTurns, 6, 0, 0, {}},
      {"turns zoom while it is hidden", false, false, fiveTurns, 1, 1, 0, {}},
      {"turns do nothing under the MIDI panel", false, true, fiveTurns, 1, 0, 0, {}},
      {"a move for another deck goes first",
       true,
       false,
       {{kMove, 0, 2}, {kMove, 1, 1}},
       4,
       0,
       1,
       {}},
      {"load after turns takes the final highlight",
       true,
       false,
       {{kTurn, 0, 2}, {kTurn, 0, 1}, {kLoad, 2, 0}},
       4,
       0,
       2,
       {"loadTrackId 104 2"}},
      {"turns after a move apply it first",
       true,
       false,
       {{kMove, 3, 1}, {kTurn, 0, -1}},
       1,
       0,
       3,
       {}},
      {"a move from the up row lands on row 1",
       true,
       false,
       {{kTurn, 0, -10}, {kMove, 0, 1}},
       1,
       0,
       0,
       {}},
      {"load on deck 7 of 4 visible", true, false, {{kLoad, 7, 0}}, 1, 0, 3, {"loadTrackId 101 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrowsingApp app;
    app.engine->setShowingLibrary(c.library);
    app.engine->setShowingMidi(c.midiPanel);
    // Only the rise counts, so the case does not depend on the epoch the model starts with.
    const int64_t epoch = app.engine->linkedWaveformEpoch();
    app.bridge->browseEvents = c.events;
    app.engine->handleBrowseEvents();
    EXPECT_EQ(app.engine->browseIndex(), c.index);
    EXPECT_EQ(app.engine->linkedWaveformEpoch() - epoch, c.zoomSteps);
    EXPECT_EQ(app.engine->browseTargetDeck(), c.target);
    EXPECT_EQ(app.loads(), c.loads);
  }
}

TEST(EngineModelBrowsing, AtMost128EventsACall) {
  BrowsingApp app;
  // The first call takes 128 of the 130 events, moving row 1 to 129, and leaves two on the bridge;
  // the second call takes those and ends on 131.
  app.bridge->browseEvents.assign(130, {kTurn, 0, 1});
  app.engine->handleBrowseEvents();
  EXPECT_EQ(app.engine->browseIndex(), 129);
  EXPECT_EQ(app.bridge->browseEvents.size(), 2u);
  app.engine->handleBrowseEvents();
  EXPECT_EQ(app.engine->browseIndex(), 131);
}

TEST(EngineModelBrowsing, TheFirstGestureLoadsTheBrowser) {
  FakeApp app;
  fillCollection(*app.bridge);
  // Polling with an empty queue must not read the collection; the first real event does that by
  // itself, without a reload call and without the engine running.
  app.engine->handleBrowseEvents();
  EXPECT_FALSE(app.engine->browseLibraryReady()) << "nothing queued";
  app.bridge->browseEvents = {{kView, 0, 1}};
  app.engine->handleBrowseEvents();
  EXPECT_TRUE(app.engine->browseLibraryReady());
  EXPECT_TRUE(app.engine->showingLibrary());
  EXPECT_EQ(app.bridge->calls.back(), "library shown");
}

TEST(EngineModelBrowsing, ViewAndBackButtons) {
  struct Case {
    const char* what;
    bool shown;
    bool inFolder;
    uint8_t action;
    int64_t delta;
    bool shownAfter;
    size_t depthAfter;
    int64_t index;
  };
  // Depth 1 is the root and depth 2 the folder. Going up puts the highlight back on the folder's
  // row, 1, while hiding keeps the place, so a later show finds the same folder open. An amount of
  // 0 depends on where the browser stands; -1 hides even inside a folder.
  const Case cases[] = {
      {"view 0 inside a folder goes up", true, true, kView, 0, true, 1, 1},
      {"view 0 at the root hides", true, false, kView, 0, false, 1, 0},
      {"view 0 while hidden shows", false, true, kView, 0, true, 2, 1},
      {"view -1 hides anywhere", true, true, kView, -1, false, 2, 1},
      {"back inside a folder goes up", true, true, kBack, 0, true, 1, 1},
      {"back at the root hides", true, false, kBack, 0, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    fillCollection(*app.bridge);
    app.engine->reloadBrowser();
    if (c.inFolder) app.engine->activateBrowseRow(rowAt(*app.engine, 1), 0, false, {});
    app.engine->setShowingLibrary(c.shown);
    app.bridge->browseEvents = {{c.action, 2, c.delta}};
    app.engine->handleBrowseEvents();
    EXPECT_EQ(app.engine->showingLibrary(), c.shownAfter);
    EXPECT_EQ(app.engine->browseStack().size(), c.depthAfter);
    EXPECT_EQ(app.engine->browseIndex(), c.index);
  }
}

TEST(EngineModelBrowsing, LoadWithNothingUnderTheHighlightSaysSo) {
  BrowsingApp app;
  app.engine->setBrowseStack({Place{}, {Place::Kind::Folder, 1}});
  app.engine->rebuildBrowseRows();
  // Puts the highlight past the end of the folder's short list, so the load finds no row and must
  // report that instead of sending anything.
  app.engine->setBrowseIndex(9);
  app.bridge->browseEvents = {{kLoad, 0, 0}};
  app.engine->handleBrowseEvents();
  EXPECT_EQ(app.engine->browseLoadStatus(), "No browsed row is available to load.");
  EXPECT_TRUE(app.loads().empty());
}

TEST(EngineModelBrowsing, NeighbourTracks) {
  struct Case {
    const char* what;
    int64_t onDeck;
    int64_t direction;
    std::vector<std::string> loads;
  };
  // The open playlist holds tracks 101 to 500. A deck track found there stays within it: 500 has
  // no next one, although the collection goes on to 501. Only a track that is not in the playlist
  // falls back to collection order, 7 to 8, and one unknown to both starts at track 1. Directions
  // other than 1 and -1 do nothing.
  const Case cases[] = {
      {"next in the open playlist", 101, 1, {"loadTrackId 102 1"}},
      {"past the playlist's end nothing", 500, 1, {}},
      {"before its start nothing", 101, -1, {}},
      {"not in the playlist: the collection's next", 7, 1, {"loadTrackId 8 1"}},
      {"not in the collection: its first", 5000, 1, {"loadTrackId 1 1"}},
      {"a direction of 2 is ignored", 101, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrowsingApp app;
    app.bridge->deckTrackIds[1] = c.onDeck;
    app.engine->loadNeighbourTrack(c.direction, 1);
    EXPECT_EQ(app.loads(), c.loads);
    EXPECT_EQ(app.engine->browseIndex(), 1) << "the highlight stays";
  }
  BrowsingApp pending;
  // A load still under way counts as the deck's track, so stepping back from 150 gives 149.
  // Without this, quick repeated presses would all step from the old track.
  Access::addPendingLoad(*pending.engine, 1, {150, std::nullopt});
  pending.engine->loadNeighbourTrack(-1, 1);
  EXPECT_EQ(pending.loads(), std::vector<std::string>{"loadTrackId 149 1"})
      << "the newest pending load";
}

TEST(EngineModelBrowsing, ScrollingRefreshesTheAllTracksPageOnlyAtItsMargins) {
  FakeApp app;
  fillCollection(*app.bridge);
  app.engine->reloadBrowser();
  app.engine->activateBrowseRow(rowAt(*app.engine, 0), 0, false, {});
  ASSERT_EQ(app.engine->cachedTrackOrigin(), 0);
  // Opening the list puts the highlight on row 1, which is cursor 0 as the cursor counts tracks
  // without the up row. The page holds tracks 0 to 299.
  app.engine->scrollBrowse(259);  // cursor 259: the last inside the margin
  EXPECT_EQ(app.engine->cachedTrackOrigin(), 0);
  // Cursor 260 is within 40 of the page's end at 300, so the page is fetched again, starting 100
  // before the cursor: 260 - 100 = 160.
  app.engine->scrollBrowse(1);
  EXPECT_EQ(app.engine->cachedTrackOrigin(), 160);
  app.engine->scrollBrowse(-1000);
  EXPECT_EQ(app.engine->browseIndex(), 0);
  EXPECT_EQ(app.engine->cachedTrackOrigin(), 0);
}

TEST(EngineModelBrowsing, CdjWindowAndSignature) {
  struct Case {
    int64_t index;
    int64_t first;
  };
  // The window is ten rows and starts five before the highlight, kept within the 100 rows. Row 50
  // gives 45; row 98 would give 93 but stops at 100 - 10 = 90.
  for (const Case& c : {Case{0, 0}, Case{50, 45}, Case{98, 90}}) {
    SCOPED_TRACE(c.index);
    BrowsingApp app;
    app.bridge->playlistContents[4] = browseTracks(101, 99);  // 100 rows
    // The model still holds the rows of the old 400-track list until they are rebuilt.
    app.engine->rebuildBrowseRows();
    app.engine->selectBrowseRow(c.index);
    app.engine->publishCdjBrowse();
    ASSERT_EQ(app.bridge->cdjPublishes.size(), 1u);
    const auto& sent = app.bridge->cdjPublishes.back();
    EXPECT_TRUE(sent.open);
    EXPECT_EQ(sent.path, "Big");
    ASSERT_EQ(sent.rows.size(), 10u);
    EXPECT_EQ(sent.rows[0].kind, c.first == 0 ? 0 : 3);
    // Row n below the up row is track 100 + n, so a window starting at row 45 opens with T145.
    EXPECT_EQ(sent.rows[0].title, c.first == 0 ? "Up" : "T" + std::to_string(100 + c.first));
    EXPECT_TRUE(sent.rows[size_t(c.index - c.first)].selected);
    app.engine->publishCdjBrowse();
    EXPECT_EQ(app.bridge->cdjPublishes.size(), 1u) << "nothing changed";
  }

  BrowsingApp app;
  app.engine->publishCdjBrowse();
  // The rows stay the same here, yet a player that has just arrived has not received them, so the
  // next publish must go out again.
  app.bridge->hid = {{"CDJ-3000", "", "", 2, true}};
  app.engine->refreshHidPlayers();
  app.engine->publishCdjBrowse();
  ASSERT_EQ(app.bridge->cdjPublishes.size(), 2u) << "a player arriving republishes";
  EXPECT_EQ(app.bridge->cdjPublishes[0].rows.size(), app.bridge->cdjPublishes[1].rows.size());
  app.engine->setShowingLibrary(false);
  // The first call sends one closed, empty window; the second finds it already withdrawn and sends
  // nothing.
  app.engine->publishCdjBrowse();
  app.engine->publishCdjBrowse();
  ASSERT_EQ(app.bridge->cdjPublishes.size(), 3u) << "hiding withdraws once";
  EXPECT_FALSE(app.bridge->cdjPublishes.back().open);
  EXPECT_TRUE(app.bridge->cdjPublishes.back().path.empty());
  EXPECT_TRUE(app.bridge->cdjPublishes.back().rows.empty());
}

TEST(EngineModelBrowsing, RowRecordsAndSignatures) {
  BrowsingApp app;
  // The reload returns to the root list. Inside Big, row 0 would be the up row and not the
  // all-tracks row.
  app.engine->reloadBrowser();
  const BridgeLinkBrowseRow all = app.engine->browseRowFields(rowAt(*app.engine, 0));
  EXPECT_EQ(all.kind, 1);
  EXPECT_EQ(all.title, "All tracks");
  EXPECT_EQ(all.detail, "1000");
  const BridgeLinkBrowseRow folder = app.engine->browseRowFields(rowAt(*app.engine, 1));
  EXPECT_EQ(folder.kind, 2);
  EXPECT_EQ(folder.p, 1);
  EXPECT_TRUE(folder.folder);
  // The signature is the kind, two flags as 0 or 1, and the title, joined by colons. An empty
  // title still leaves its colon.
  EXPECT_EQ(EngineModel::browseRowSignature({3, false, true, "Song"}), "3:0:1:Song");
  EXPECT_EQ(EngineModel::browseRowSignature({2, true, false, ""}), "2:1:0:");
}

TEST(EngineModelBrowsing, LinkActionsOutsideTheDecksOrListDoNothing) {
  // The fields are load, select, row offset, track id and deck; with both flags false the action
  // is a pick. Decks count from 0, so with four visible deck 4 is already hidden, and the list's
  // rows run from 0 to 400.
  const BridgeLinkBrowseAction ignored[] = {
      {false, false, 1, 0, 5},    // deck 5 of 4 visible
      {false, false, 1, 0, -1},   // no deck
      {false, false, -1, 0, 0},   // offset before the list
      {false, false, 401, 0, 0},  // past its end
      {true, false, 0, 7, 4},     // a load onto a hidden deck
  };
  BrowsingApp app;
  EngineModelTestAccess::setLinkPort(*app.engine, 17999);
  app.bridge->linkActions.assign(std::begin(ignored), std::end(ignored));
  app.engine->handleLinkBrowseActions();
  EXPECT_TRUE(app.loads().empty());
  EXPECT_EQ(app.engine->browseIndex(), 1);
  EXPECT_EQ(app.engine->browseStack().size(), 2u);
}

TEST(EngineModelBrowsing, LinkActionsLoadSelectAndPick) {
  BrowsingApp app;
  app.bridge->companions = {103};
  // Both actions are handled in one call. The load names its track by id, so 42 loads although the
  // open playlist does not hold it, and its row offset plays no part.
  app.bridge->linkActions = {{true, false, 0, 42, 2}, {false, true, 5, 0, 0}};
  app.engine->handleLinkBrowseActions();
  EXPECT_EQ(app.loads(), std::vector<std::string>{"loadTrackId 42 2"});
  EXPECT_EQ(app.engine->browseIndex(), 5) << "a select only moves the highlight";

  app.bridge->calls.clear();
  // Row 2 is track 102 and goes to deck 1; its companion 103 goes to the next deck, 2.
  app.bridge->linkActions = {{false, false, 2, 0, 1}};
  app.engine->handleLinkBrowseActions();
  EXPECT_EQ(app.loads(), (std::vector<std::string>{"loadTrackId 102 1", "loadTrackId 103 2"}))
      << "a pick loads the track and its group";
  EXPECT_NE(std::find(app.bridge->calls.begin(), app.bridge->calls.end(), "companions 1 4"),
            app.bridge->calls.end());

  // Row 0 is the up row, so no track is loaded and the highlight lands on Big's own row, 4, in the
  // root list.
  app.bridge->linkActions = {{false, false, 0, 0, 0}};
  app.engine->handleLinkBrowseActions();
  EXPECT_EQ(app.engine->browseStack().size(), 1u) << "a pick of the up row goes back";
  EXPECT_EQ(app.engine->browseIndex(), 4);
}

TEST(EngineModelBrowsing, LinkWindowIsPublishedOncePerChange) {
  BrowsingApp app;
  app.bridge->playlistContents[4] = browseTracks(101, 99);
  app.engine->rebuildBrowseRows();
  app.engine->selectBrowseRow(98);
  app.engine->publishLinkBrowse();
  app.engine->publishLinkBrowse();
  ASSERT_EQ(app.bridge->linkPublishes.size(), 1u);
  const auto& sent = app.bridge->linkPublishes.back();
  // The window is 48 rows. With the highlight near the end it is the last 48 of 100, so it starts
  // at 52 and closes with row 99, track 199.
  EXPECT_EQ(sent.windowStart, 52);
  EXPECT_EQ(sent.rows.size(), 48u);
  EXPECT_EQ(sent.index, 98);
  EXPECT_EQ(sent.count, 100);
  EXPECT_EQ(sent.rows.back().id, 199);
  // A new highlight alone is enough to publish again.
  app.engine->selectBrowseRow(97);
  app.engine->publishLinkBrowse();
  EXPECT_EQ(app.bridge->linkPublishes.size(), 2u);
}

}  // namespace
}  // namespace zel::test
