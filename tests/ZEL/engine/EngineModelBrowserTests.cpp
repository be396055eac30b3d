/*
 * Drives the browser side of an engine model over a fake bridge with a scripted collection, and
 * checks the rows, titles and highlights that come out. The fixture fills the collection before it
 * reloads the browser, since the reload reads what the bridge holds then. Tests open rows by
 * offset, which pushes a place on the browse stack or pops one, and read back the rebuilt list.
 * Below the root, offset 0 is the up row, so offset n is the nth child or track.
 */
#include <gtest/gtest.h>

#include "ZEL/AppRig.h"
#include "ZEL/engine/BrowseCollection.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;
using Kind = BrowseRow::Kind;
using Place = EngineModel::BrowsePlace;

struct BrowserApp : FakeApp {
  explicit BrowserApp(int64_t tracks = 1000) {
    fillCollection(*bridge, tracks);
    engine->reloadBrowser();
  }
  // The offset counts in the list shown at the moment of the call, so the same number opens
  // something else after each step: 0 is the all-tracks row at the root and the up row below it.
  void open(int64_t offset) { engine->activateBrowseRow(rowAt(*engine, offset), 0, false, {}); }
  std::vector<Kind> kinds() const {
    std::vector<Kind> kinds;
    for (const BrowseRow& row : engine->browseRows()) kinds.push_back(row.kind);
    return kinds;
  }
};

TEST(EngineModelBrowser, PlacesTitlesAndRows) {
  BrowserApp app;
  EngineModel& engine = *app.engine;
  EXPECT_EQ(engine.browsePathTitle(), "Playlists");
  EXPECT_EQ(engine.browseCount(), 6);
  EXPECT_EQ(app.kinds(), (std::vector<Kind>{Kind::AllTracks, Kind::Playlist, Kind::Playlist,
                                            Kind::Playlist, Kind::Playlist, Kind::Playlist}));
  EXPECT_EQ(engine.libraryTrackCount(), 1000);

  app.open(1);  // the folder
  EXPECT_EQ(engine.browsePathTitle(), "Sets");
  // The up row and the folder's two playlists. The highlight starts on row 1, past the up row.
  EXPECT_EQ(engine.browseCount(), 3);
  EXPECT_EQ(engine.browseIndex(), 1);
  EXPECT_EQ(app.kinds(), (std::vector<Kind>{Kind::Up, Kind::Playlist, Kind::Playlist}));
  EXPECT_EQ(engine.currentPlaylistIndex(), 1);

  app.open(0);  // up highlights the folder's row again
  EXPECT_EQ(engine.browsePathTitle(), "Playlists");
  EXPECT_EQ(engine.browseIndex(), 1);
  app.open(0);  // the all-tracks row
  EXPECT_EQ(engine.browsePathTitle(), "All tracks");
  EXPECT_EQ(engine.browseCount(), 1001);
  EXPECT_TRUE(engine.browsingAllTracks());
  app.open(0);
  EXPECT_EQ(engine.browseIndex(), 0) << "the all-tracks row";
  // The root list has no up row, so one is made by hand; the stack must keep its root place.
  engine.activateBrowseRow(BrowseRow{0, Kind::Up, {}}, 0, false, {});
  EXPECT_EQ(engine.browseStack().size(), 1u) << "up at the root does nothing";

  app.open(5);  // an empty playlist
  // Only the up row is there, so the highlight cannot start on row 1 as it does in a filled list.
  EXPECT_EQ(engine.browseIndex(), 0);
  EXPECT_EQ(engine.browseCount(), 1);
  EXPECT_EQ(engine.browsePathTitle(), "Empty");

  struct Bad {
    Place place;
    const char* title;
  };
  // Nothing in the collection has id 99: the title falls back to the plain word for the kind, and
  // the up row is all that remains, so offset 1 has no kind.
  for (const Bad& bad :
       {Bad{{Place::Kind::Playlist, 99}, "Playlist"}, Bad{{Place::Kind::Folder, 99}, "Folder"}}) {
    engine.setBrowseStack({Place{}, bad.place});
    engine.rebuildBrowseRows();
    EXPECT_EQ(engine.browsePathTitle(), bad.title);
    EXPECT_EQ(engine.browseCount(), 1);
    EXPECT_FALSE(engine.browseRowKind(1).has_value());
  }
}

TEST(EngineModelBrowser, AnEmptyCollectionHasNoRows) {
  FakeApp app;
  app.engine->reloadBrowser();
  EXPECT_TRUE(app.engine->browseLibraryReady());
  EXPECT_EQ(app.engine->browseCount(), 0);
  EXPECT_TRUE(app.engine->browseRows().empty());
  EXPECT_EQ(app.engine->browsePathTitle(), "Playlists");
  EXPECT_EQ(app.engine->browseIndex(), 0);
}

TEST(EngineModelBrowser, TheAllTracksPageKeepsTheHighlightAThirdIn) {
  struct Case {
    int64_t tracks;
    int64_t highlight;
    int64_t origin;
    size_t pageRows;
  };
  // A page holds up to 300 tracks and starts 100 before the highlighted one, kept within the list.
  // Row 500 is track index 499, so the origin is 399; row 1000 would give 899 but stops at 1000 -
  // 300 = 700; row 1 would give -100 and stops at 0.
  const Case cases[] = {
      {1000, 1, 0, 300},
      {1000, 500, 399, 300},
      {1000, 1000, 700, 300},
      {50, 20, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highlight);
    BrowserApp app(c.tracks);
    app.open(0);
    app.engine->selectBrowseRow(c.highlight);
    EXPECT_EQ(app.engine->cachedTrackOrigin(), c.origin);
    const std::vector<BrowseRow>& rows = app.engine->browseRows();
    ASSERT_EQ(rows.size(), c.pageRows + 1);
    EXPECT_EQ(rows[0].kind, Kind::Up);
    EXPECT_EQ(rows[1].offset, c.origin + 1);
    EXPECT_EQ(std::get<BridgeTrack>(rows[1].payload).trackId, c.origin + 1);
    EXPECT_EQ(rows.back().offset, c.origin + int64_t(c.pageRows));
  }
}

TEST(EngineModelBrowser, RowsOffThePageAreFetchedAlone) {
  BrowserApp app;
  EngineModel& engine = *app.engine;
  EXPECT_EQ(rowAt(engine, 4).kind, Kind::Playlist);
  EXPECT_FALSE(engine.browseRowKind(6).has_value());
  EXPECT_FALSE(engine.browseRowKind(-1).has_value());
  app.open(0);
  EXPECT_EQ(app.bridge->singleTrackFetches, 0);
  // The page covers rows 1 to 300, so row 900 costs one fetch of its own.
  const BrowseRow far = rowAt(engine, 900);
  EXPECT_EQ(far.offset, 900);
  EXPECT_EQ(std::get<BridgeTrack>(far.payload).trackId, 900);
  EXPECT_EQ(app.bridge->singleTrackFetches, 1);
  EXPECT_FALSE(engine.browseRowKind(1001).has_value());
  EXPECT_EQ(std::get<BridgeTrack>(rowAt(engine, 300).payload).trackId, 300) << "on the page";
}

TEST(EngineModelBrowser, ActivatingATrackLoadsOntoAVisibleDeckOrSaysWhyNot) {
  struct Case {
    const char* what;
    bool start;
    int64_t deck;
    std::optional<QString> deckError;
    int64_t target;
    std::optional<QString> status;
  };
  // Four decks are visible, so deck 7 becomes deck 3. The target deck moves even when the load
  // fails, and an error already on the deck wins over the general text.
  const Case cases[] = {
      {"deck beyond the visible ones", true, 7, std::nullopt, 3, std::nullopt},
      {"audio stopped", false, 1, std::nullopt, 1, "Could not queue the selected track."},
      {"audio stopped, the deck's own error", false, 2, "Deck broke.", 2, "Deck broke."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrowserApp app;
    if (c.start) app.engine->start();
    giveDecks(*app.engine);
    if (c.deckError) Access::setDeckError(*app.engine, c.deck, *c.deckError);
    app.open(4);  // Big
    // Drops the calls made while opening the playlist, so the search below sees only this
    // activation. Big starts at track 101, which makes row 2 track 102.
    app.bridge->calls.clear();
    app.engine->activateBrowseRow(rowAt(*app.engine, 2), c.deck, false, 1);
    EXPECT_EQ(app.engine->browseTargetDeck(), c.target);
    EXPECT_EQ(app.engine->browseLoadStatus(), c.status);
    const bool loaded =
        std::find(app.bridge->calls.begin(), app.bridge->calls.end(),
                  "loadTrackId 102 " + std::to_string(c.target)) != app.bridge->calls.end();
    EXPECT_EQ(loaded, c.start);
  }
}

TEST(EngineModelBrowser, PathsAndTargetDecks) {
  BrowserApp app;
  EngineModel& engine = *app.engine;
  // The ROOT entry gets no folder step of its own in the path; the default Place stands for it.
  app.bridge->tree = {browseEntry(0, -1, true, "ROOT"), browseEntry(1, 0, true, "B"),
                      browseEntry(2, 1, true, "A"), browseEntry(3, 2, false, "p")};
  engine.reloadBrowser();
  const std::vector<Place> expected{
      Place{}, {Place::Kind::Folder, 1}, {Place::Kind::Folder, 2}, {Place::Kind::Playlist, 3}};
  EXPECT_EQ(engine.browsePath(engine.libraryPlaylists()[3]), expected);

  engine.setBrowseTargetDeck(5);
  EXPECT_EQ(engine.browseTargetDeck(), 5);
  // Deck numbers run from 0 to 7, and one outside that range leaves the last accepted deck in
  // place.
  for (int64_t bad : {8, -1}) {
    engine.setBrowseTargetDeck(bad);
    EXPECT_EQ(engine.browseTargetDeck(), 5);
  }
}

}  // namespace
}  // namespace zel::test
