/*
 * Drives the library sheet through its own widgets and compares what it shows with the engine's
 * browse state. The first tests need only static helpers or a bare list; the others build a
 * LibraryRig and put a MacLibraryView on its engine. Input arrives as clicks, menu triggers, typed
 * text or emitted list signals, and results are read from status texts, model roles, engine
 * getters and painted pixels. A function passed to the view answers file picks, so no dialog
 * opens. An import has to end before its tracks can be checked: waitForImport() after one started
 * from the view, finishImport() where a test calls the bridge itself.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "ZEL/engine/BrowseCollection.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/panels/library/LibraryRig.h"
#include "ZEL/panels/library/MacLibraryRowsModel.h"
#include "ZEL/panels/library/MacLibraryView.h"
#include "ZEL/panels/library/MacPlaylistSidebar.h"
#include "ZEL/window/MacColours.h"

namespace zel::test {
namespace {

using Mode = MacLibraryView::ListMode;

// A separator becomes "-", so one list comparison covers the labels, their order and their
// grouping.
QStringList menuItems(MacLibraryView& view) {
  QStringList items;
  for (QAction* action : view.importMenu()->actions()) {
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  return items;
}

// The text must match exactly. Null means the menu has no such entry, which the tests use to show
// that an entry is absent; a caller that dereferences the result relies on it being there.
QAction* menuItem(MacLibraryView& view, const QString& text) {
  for (QAction* action : view.importMenu()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

TEST(MacLibraryView, DurationAndTempoTexts) {
  // Seconds are rounded before they are split: 59.5 becomes 60 and reads "1:00", 125.4 becomes 125
  // = 2 * 60 + 5. Minutes never carry into hours, so 3725.2 reads "62:05". The dash is decided on
  // the unrounded value: 0.4 still gives "0:00" while 0 gives the dash. Negative, NaN and infinite
  // lengths give it too, and so does 1e300, which is finite but far beyond any integer type.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.4, "0:00"},
               {0.5, "0:01"},
               {59.5, "1:00"},
               {125.4, "2:05"},
               {3600, "60:00"},
               {3725.2, "62:05"},
               {0, "—"},
               {-1, "—"},
               {std::nan(""), "—"},
               {std::numeric_limits<double>::infinity(), "—"},
               {1e300, "—"}};
  for (const auto& c : cases) {
    EXPECT_EQ(MacTrackRowDelegate::durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
  }
  EXPECT_EQ(MacTrackRowDelegate::tempoText(128), "128.0");
  // Rounded to one decimal, not cut: cutting would give "127.9".
  EXPECT_EQ(MacTrackRowDelegate::tempoText(127.96), "128.0");
}

TEST(MacLibraryView, ListModeFollowsTheFieldAsTyped) {
  // The import hint needs a library with neither tracks nor playlists, and it then wins even over
  // typed text. One playlist without tracks is enough for Browse. The query is not trimmed, so two
  // blanks already count as a search.
  const struct {
    int64_t tracks;
    bool playlists;
    const char* query;
    Mode mode;
  } cases[] = {{0, false, "", Mode::ImportHint}, {0, false, "a", Mode::ImportHint},
               {0, true, "", Mode::Browse},      {5, false, "", Mode::Browse},
               {5, false, "  ", Mode::Search},   {5, true, "song", Mode::Search}};
  for (const auto& c : cases) {
    EXPECT_EQ(MacLibraryView::listMode(c.tracks, c.playlists, QString::fromUtf8(c.query)), c.mode)
        << c.tracks << " " << c.playlists << " '" << c.query << "'";
  }
}

// Texts and colours of one row, read back from the painted list.
TEST(MacLibraryView, TrackRowTextsAndColours) {
  // A track without analysis gains a "no grid" piece and keeps its tempo. A bpm of 0 drops the
  // tempo piece, and an empty key drops the key piece. The two marked rows differ in one flag of
  // the mark, which decides between the text "GROUP" and a piece with empty text. No artist is
  // set, so the last piece is a dash in each case.
  const struct {
    double bpm;
    bool analysis;
    const char* key;
    std::optional<MacGroupMark> mark;
    QStringList texts;  // right to left, then title and artist
  } cases[] = {
      {128, true, "8A", std::nullopt, {"2:05", "128.0", "8A", "Song", "—"}},
      {128, false, "", std::nullopt, {"2:05", "no grid", "128.0", "Song", "—"}},
      {0, true, "", MacGroupMark{1, true, false, 3}, {"2:05", "GROUP", "Song", "—"}},
      {0, true, "", MacGroupMark{1, false, false, 3}, {"2:05", "", "Song", "—"}},
  };
  for (const auto& c : cases) {
    ZELMacTrack track;
    track.title = "Song";
    track.bpm = c.bpm;
    track.hasAnalysis = c.analysis;
    track.key = c.key;
    track.durationSeconds = 125.4;
    const MacLibraryRow row = MacTrackRowDelegate::trackRow(track, c.mark);
    // The model reads the row through a reference to the local above, so the row has to be
    // declared first and outlive both the model and the list.
    MacLibraryRowsModel model([] { return 1; }, [&](int) { return row; }, [](int) { return 0; });
    QListView list;
    styleLibraryList(list, true);
    list.setModel(&model);
    list.resize(600, 80);
    list.show();
    // Layout and painting wait in the event queue after show(); the row rectangle and the grabbed
    // image are taken only once they have run.
    QCoreApplication::processEvents();
    const QImage image = list.viewport()->grab().toImage();
    const QRect rect = list.visualRect(model.index(0));
    // Computed again with the list's own rectangle, font and palette, so that each piece's
    // rectangle falls on the pixels the delegate painted for it.
    const auto pieces = MacTrackRowDelegate::trackPieces(row, rect, list.font(), list.palette());
    QStringList texts;
    for (const auto& piece : pieces) texts << piece.text;
    EXPECT_EQ(texts, c.texts) << c.bpm;
    for (const auto& piece : pieces) {
      if (piece.text == "128.0") {
        // The same tempo text takes the accent colour when the track is analysed and the secondary
        // text colour when it is not.
        EXPECT_EQ(piece.colour, c.analysis ? MacTrackRowDelegate::accentColour(list.palette())
                                           : secondaryTextColour(list.palette()));
      }
      // An empty piece paints nothing, so no pixel could hold its colour. The dash is left out of
      // the pixel check as well.
      if (piece.text.isEmpty() || piece.text == "—") continue;
      EXPECT_TRUE(holdsColour(image, piece.rect, piece.colour)) << piece.text.toStdString();
    }
    const QRect bar(rect.left(), rect.top(), MacTrackRowDelegate::kBar, rect.height());
    // Compared in both directions: a marked row must have cyan in the strip at its left edge, and
    // an unmarked row must not.
    EXPECT_EQ(holdsColour(image, bar, cyanColour()), c.mark.has_value());
  }
}

TEST(MacLibraryView, EmptyCollectionShowsTheHintAndOneButtonPerVisibleDeck) {
  LibraryRig rig;
  giveDecks(rig.engine());
  MacLibraryView view(rig.engine());
  view.show();
  EXPECT_EQ(view.mode(), Mode::ImportHint);
  EXPECT_FALSE(showsText(view, "0 tracks"));
  // The whole list is compared, so this also shows that "Forget saved drives" is absent while no
  // drive is saved.
  EXPECT_EQ(menuItems(view), (QStringList{"rekordbox USB…", "rekordbox XML…", "Music folder…", "-",
                                          "Relink collection"}));
  EXPECT_FALSE(menuItem(view, "Relink collection")->isEnabled());
  // The number of decks changes while the view is open, and its buttons have to follow. Looking
  // for the last deck and the one after it pins the upper end: with 8 visible there is a "Deck 8"
  // and no "Deck 9".
  for (int64_t decks : {1, 8}) {
    MacEngineTestAccess::setVisibleDecks(rig.engine(), decks);
    EXPECT_NE(visibleButton(view, QStringLiteral("Deck %1").arg(decks)), nullptr);
    EXPECT_EQ(visibleButton(view, QStringLiteral("Deck %1").arg(decks + 1)), nullptr);
  }
  // Button labels count from 1 and the engine from 0, so "Deck 3" sets target 2. The button exists
  // because the loop above ended with eight decks visible.
  visibleButton(view, "Deck 3")->click();
  EXPECT_EQ(rig.engine().browseTargetDeck(), 2);
}

// Which folder the USB pick gets, and what comes of it.
TEST(MacLibraryView, UsbPicksAndTheSavedDrives) {
  LibraryRig rig;
  makeLibrarySource(rig.media / "stick", true);
  std::filesystem::create_directories(rig.media / "Unrelated");
  const struct {
    std::filesystem::path picked;
    const char* status;
    // True only for the drive's root folder, the one pick that starts an import. That case has to
    // stay last: the rig is shared by all cases, and the drive it saves would put "Forget saved
    // drives" into the menu of every later view.
    bool reads;
  } cases[] = {
      {rig.media / "stick" / "PIONEER",
       "that is the PIONEER folder — go up one level and pick the drive itself", false},
      {rig.media / "stick" / "PIONEER" / "rekordbox",
       "that is the rekordbox folder — go up two levels and pick the drive itself", false},
      {rig.media / "Unrelated", "no PIONEER/rekordbox/export.pdb under Unrelated", false},
      {rig.media / "stick", "reading the stick…", true},
  };
  for (const auto& c : cases) {
    std::optional<MacLibraryView::PickRequest> asked;
    // Answers at once with the case's folder and keeps the request, so its prompt and its
    // folder-or-file choice can be checked afterwards.
    MacLibraryView view(rig.engine(), nullptr, [&](const MacLibraryView::PickRequest& request) {
      asked = request;
      return std::optional<QString>(qpath(c.picked));
    });
    view.importUsb();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->prompt, "Import USB");
    EXPECT_FALSE(asked->files);
    // Read straight after the pick: a refused folder has already left its reason, and an accepted
    // one is still being read.
    EXPECT_EQ(view.statusText(), QString::fromUtf8(c.status));
    EXPECT_EQ(rig.engine().restoringCollection(), c.reads);
    // The drive is saved as soon as the import starts, since the entry is expected here, before
    // waitForImport().
    EXPECT_EQ(menuItem(view, "Forget saved drives") != nullptr, c.reads);
    if (!c.reads) continue;
    EXPECT_FALSE(view.importButton()->isEnabled());
    rig.waitForImport();
    // With the import over, the sheet has no message of its own left, and statusText() shows the
    // summary of the import instead.
    EXPECT_EQ(view.status(), std::nullopt);
    EXPECT_EQ(view.statusText(),
              "imported 6 tracks, 6 with grids, 1 playlists — 6 files not found");
    EXPECT_TRUE(showsText(view, "6 missing"));
    // The import leaves the browser at its root, one level deep, with the first row highlighted.
    EXPECT_EQ(rig.engine().browseStack().size(), 1u);
    EXPECT_EQ(rig.engine().browseIndex(), 0);
    EXPECT_TRUE(showsText(view, "6 tracks"));
    EXPECT_TRUE(menuItem(view, "Relink collection")->isEnabled());
  }
  // The same stick again keeps one saved drive.
  MacLibraryView view(rig.engine(), nullptr, [&](const MacLibraryView::PickRequest&) {
    // "PIONEER/.." leads to the same folder as the pick above but is spelled differently, so the
    // single bookmark expected below also shows that spelling does not make a second drive.
    return std::optional<QString>(qpath(rig.media / "stick" / "PIONEER" / ".."));
  });
  view.importUsb();
  rig.waitForImport();
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.engine().settings()).size(), 1);
  menuItem(view, "Forget saved drives")->trigger();
  EXPECT_EQ(menuItem(view, "Forget saved drives"), nullptr);
  EXPECT_EQ(view.statusText(), "saved drives forgotten — import again to restore the catalogue");
  EXPECT_EQ(rig.engine().libraryTrackCount(), 6) << "the tracks stay";
}

TEST(MacLibraryView, XmlImportSearchAndBrowse) {
  LibraryRig rig;
  // The export's tracks need real audio files from ffmpeg; without them the test is skipped, not
  // failed.
  if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
  MacLibraryView view(rig.engine(), nullptr, [&](const MacLibraryView::PickRequest& request) {
    EXPECT_EQ(request.prompt, "Import XML");
    EXPECT_TRUE(request.files);
    return std::optional<QString>(qpath(rig.media / "export.xml"));
  });
  view.resize(MacLibraryView::kMinWidth, MacLibraryView::kMinHeight);
  view.show();
  view.importXml();
  EXPECT_EQ(view.statusText(), "reading the export…");
  // Typed while the import holds the library: run when it ends.
  view.searchField()->setText("goo");
  // Nothing can match yet because the import has not delivered its tracks. The text stays in the
  // field, and the test does not type again before it reads the hit below.
  EXPECT_TRUE(view.searchResults().empty());
  rig.waitForImport();
  EXPECT_EQ(menuItem(view, "Forget saved drives"), nullptr) << "an XML export is no drive";
  // "goo" finds "Good", so a search ignores case and accepts part of a word.
  ASSERT_EQ(view.searchResults().size(), 1u);
  EXPECT_EQ(view.searchResults()[0].title, "Good");
  EXPECT_EQ(view.mode(), Mode::Search);

  view.searchField()->setText("zzz");
  EXPECT_TRUE(showsText(view, "Nothing matches."));
  view.searchField()->setText("   ");
  EXPECT_TRUE(view.searchResults().empty());
  EXPECT_TRUE(showsText(view, "Nothing matches.")) << "blanks are a search";
  // Only an empty field leaves the search; the three blanks above did not.
  view.searchField()->setText("");
  EXPECT_EQ(view.mode(), Mode::Browse);
  EXPECT_TRUE(view.browseList()->isVisibleTo(&view));

  // A sidebar press while searching clears the field and opens the playlist.
  view.searchField()->setText("good");
  MacPlaylistSidebar& sidebar = *view.sidebar();
  // The engine's playlist index and the sidebar's row are different numbers, so rowOf()
  // translates. The sidebar also has an "All tracks" row at the top.
  const int mix = sidebar.model()->rowOf(rig.engine().rootPlaylists().at(0).index);
  emit sidebar.list()->clicked(sidebar.model()->index(mix));
  EXPECT_TRUE(view.searchField()->text().isEmpty());
  EXPECT_EQ(rig.engine().browsePathTitle(), "Mix");
  EXPECT_EQ(rig.engine().browseIndex(), 1);
  EXPECT_EQ(view.browseList()->model()->rowCount(), 3);
  saveSheetArtefact(view, "library-sheet.png");
}

// The sheet follows the browser when something else moves it, and its own
// message gives way to the engine's when the highlight moves.
TEST(MacLibraryView, FollowsMovesItDidNotMake) {
  LibraryRig rig;
  makeLibrarySource(rig.media / "stick", true);
  // The import result is handed to the engine before the view exists, so the view opens on a
  // filled library.
  rig.engine().finishImport(
      rig.app.bridge->bridge().importRekordboxUsb((rig.media / "stick").string()));
  MacLibraryView view(rig.engine(), nullptr, [&](const MacLibraryView::PickRequest&) {
    // The media folder holds the stick but is not a drive itself. Picking it is refused, which
    // leaves the sheet with a message of its own for the next step to clear.
    return std::optional<QString>(qpath(rig.media.path()));
  });
  view.show();
  view.importUsb();
  EXPECT_EQ(view.statusText(), QStringLiteral("no PIONEER/rekordbox/export.pdb under ") +
                                   QString::fromStdString(rig.media.path().filename().string()));
  // At the root, the highlight onto "Party" tints it in the sidebar.
  rig.engine().selectBrowseRow(1);
  EXPECT_EQ(view.status(), std::nullopt);
  MacPlaylistSidebar& sidebar = *view.sidebar();
  const int party = sidebar.model()->rowOf(rig.engine().rootPlaylists().at(0).index);
  // A valid background brush is what marks a tinted row.
  EXPECT_TRUE(sidebar.model()
                  ->index(party)
                  .data(MacLibraryRowsModel::kRowRole)
                  .value<MacLibraryRow>()
                  .background.isValid());
  rig.engine().selectBrowseRow(0);
  EXPECT_TRUE(sidebar.model()
                  ->index(0)
                  .data(MacLibraryRowsModel::kRowRole)
                  .value<MacLibraryRow>()
                  .background.isValid())
      << "All tracks";
  // The browse list shows the same move through the row's highlighted flag, so both lists follow
  // the engine's single highlight.
  const MacLibraryRow highlighted = view.browseList()
                                        ->model()
                                        ->index(0, 0)
                                        .data(MacLibraryRowsModel::kRowRole)
                                        .value<MacLibraryRow>();
  EXPECT_TRUE(highlighted.highlighted);
}

struct LoadCase {
  const char* query;
  int64_t target;
  // True when the file decodes: the library must then no longer be showing at the end.
  bool closes;
};

// Loads on the virtual device: a hit closes the sheet once the deck holds the
// track; a file that does not decode leaves it open with the reason.
TEST(MacLibraryViewThreaded, LoadsFromSearchHits) {
  const LoadCase cases[] = {{"good", 0, true}, {"broken", 0, false}};
  for (const LoadCase& c : cases) {
    // A fresh rig for each case, so a deck loaded by the first cannot influence the second.
    LibraryRig rig;
    if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
    MacEngine& engine = rig.engine();
    engine.finishImport(
        rig.app.bridge->bridge().importRekordboxXml((rig.media / "export.xml").string()));
    engine.start();
    // Set by hand because no window opens the sheet here; whether the sheet closed is read back
    // from this same flag.
    engine.setShowingLibrary(true);
    MacLibraryView view(engine);
    view.show();
    view.searchField()->setText(c.query);
    ASSERT_EQ(view.searchResults().size(), 1u);
    emit view.searchList()->clicked(view.searchList()->model()->index(0, 0));
    // The load finishes over several frames, so the test steps the virtual device and polls the
    // engine itself. The limit of 2000 frames, each with a 2 ms sleep, gives a load at least 4
    // seconds and turns a stuck one into a failed check instead of a hang.
    for (int frame = 0; frame < 2000 && engine.anyPendingLoads(); ++frame) {
      rig.app.backend->step();
      engine.poll();
      QThread::msleep(2);
    }
    EXPECT_EQ(engine.showingLibrary(), !c.closes) << c.query;
    if (!c.closes) {
      ASSERT_TRUE(view.statusText().has_value());
      EXPECT_FALSE(view.statusText()->isEmpty());
      saveSheetArtefact(view, "library-sheet-load-failed.png");
    }
    engine.stop();
  }
}

TEST(MacLibraryViewThreaded, BrowseRowLoadsOntoTheLastVisibleDeck) {
  LibraryRig rig;
  if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
  MacEngine& engine = rig.engine();
  engine.finishImport(
      rig.app.bridge->bridge().importRekordboxXml((rig.media / "export.xml").string()));
  engine.start();
  // The order matters: deck index 3 is chosen while four decks are visible, and then only two
  // remain. The target now lies past the last visible deck, so the load has to land on index 1.
  MacEngineTestAccess::setVisibleDecks(engine, 4);
  engine.setBrowseTargetDeck(3);
  MacEngineTestAccess::setVisibleDecks(engine, 2);
  engine.setShowingLibrary(true);
  MacLibraryView view(engine);
  view.show();
  MacPlaylistSidebar& sidebar = *view.sidebar();
  emit sidebar.list()->clicked(sidebar.model()->index(1));  // "Mix"
  // Row 1 is "Good" only inside "Mix", so the test stops here if the playlist did not open.
  ASSERT_EQ(engine.browsePathTitle(), "Mix");
  emit view.browseList()->clicked(view.browseList()->model()->index(1, 0));  // "Good"
  for (int frame = 0; frame < 2000 && engine.anyPendingLoads(); ++frame) {
    rig.app.backend->step();
    engine.poll();
    QThread::msleep(2);
  }
  EXPECT_EQ(engine.decks()[1].title, "Good");
  EXPECT_FALSE(engine.showingLibrary());
  engine.stop();
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// An encoder on a MIDI port moves the shared browser: the sheet highlights
// the row and scrolls it into the middle of the list one turn later.
TEST(MacLibraryView, AnEncoderMovesTheSheetsHighlight) {
  LibraryRig rig;
  if (!makeBrowseStick(rig.media / "stick")) GTEST_SKIP() << "ffmpeg could not make test media";
  const auto encoder =
      rig.app.midi->addSource("Encoder", true, rig.app.midi->addDestination("Encoder"));
  // The mapping is stored before the engine starts, under the same device name as the MIDI source
  // above. It ties controller 64 to scrolling the browser by relative steps.
  rig.app.settings.setValue(
      MacEngine::kMidiMappingsKey,
      QVariantMap{{"Encoder", QStringLiteral("zel-mapping 1\ndevice Encoder\n"
                                             "bind -1 cc 0 64 browseScroll 0 relative twos 0 1 "
                                             "1 0 Browse\n")}});
  MacEngine& engine = rig.engine();
  engine.start();
  ASSERT_TRUE(engine.running());
  engine.finishImport(rig.app.bridge->bridge().importRekordboxUsb((rig.media / "stick").string()));
  engine.setShowingLibrary(true);
  MacLibraryView view(engine);
  view.resize(MacLibraryView::kMinWidth, MacLibraryView::kMinHeight);
  view.show();
  emit view.sidebar()->list()->clicked(view.sidebar()->model()->index(0));  // All tracks
  ASSERT_EQ(engine.browsePathTitle(), "All tracks");
  // 0xB0 is a control change on the first channel, 64 the controller and 63 the value. Read as a
  // two's complement step in seven bits, 63 is the largest move forward, since 64 to 127 count
  // backward. Four turns add up to 252 steps, well past the 100 checked below.
  for (int turn = 0; turn < 4; ++turn) rig.app.midi->play(encoder, {0xB0, 64, 63});
  engine.frameTick();
  const int64_t highlight = engine.browseIndex();
  EXPECT_GT(highlight, 100);
  QListView& list = *view.browseList();
  // The highlight is an engine index and has to be translated into a row of the list's model; a
  // negative row would mean the list does not hold it.
  const int row = static_cast<MacLibraryRowsModel*>(list.model())->rowOf(highlight);
  ASSERT_GE(row, 0);
  EXPECT_TRUE(list.model()
                  ->index(row, 0)
                  .data(MacLibraryRowsModel::kRowRole)
                  .value<MacLibraryRow>()
                  .highlighted);
  // The highlighted flag above is set at once, but the scroll waits in the event queue. Without
  // this call visualRect() would still give the position before scrolling.
  QCoreApplication::processEvents();
  const QRect shown = list.visualRect(list.model()->index(row, 0));
  EXPECT_TRUE(list.viewport()->rect().contains(shown.center())) << "scrolled into view";
  // The sidebar keeps "All tracks" tinted although the highlight is now far down inside that list.
  EXPECT_TRUE(view.sidebar()
                  ->model()
                  ->index(0)
                  .data(MacLibraryRowsModel::kRowRole)
                  .value<MacLibraryRow>()
                  .background.isValid());
  engine.stop();
}

}  // namespace
}  // namespace zel::test
