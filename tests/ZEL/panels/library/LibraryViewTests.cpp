/*
 * Checks the library sheet from its pure text and mode functions up to loads onto a deck. Row
 * painting is tested by rendering one row and looking for the expected colours in the image; the
 * sheet itself is driven through its search field, lists, menu and a picker callback that stands
 * in for the folder dialog. Imports, loads and controller moves reach the view through the engine,
 * so tests must wait for the import, step the audio backend or call frameTick before they read the
 * result. Tests that need WAV or MP3 media are skipped when ffmpeg cannot make it.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "ZEL/engine/BrowseCollection.h"
#include "ZEL/engine/CdjBrowsePlayer.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/panels/library/LibraryRig.h"
#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/panels/library/LibraryView.h"
#include "ZEL/panels/library/PlaylistSidebar.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ContentView.h"
#include "ZEL/window/WindowArtefacts.h"

namespace zel::test {
namespace {

using Mode = LibraryView::ListMode;

// Keeps the menu's order and writes a separator as "-", so one comparison pins the entries, their
// order and the grouping.
QStringList menuItems(LibraryView& view) {
  QStringList items;
  for (QAction* action : view.importMenu()->actions()) {
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  return items;
}

// Matches the whole text and gives null when no entry has it. Tests use that null to show that an
// entry is absent; those that trigger or query an entry rely on it being there.
QAction* menuItem(LibraryView& view, const QString& text) {
  for (QAction* action : view.importMenu()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Seconds round to the nearest whole one before they are split, so 59.5 becomes 60 and reads
// "1:00", not "0:60". Minutes are not folded into hours: 3725.2 is 62 minutes and 5 seconds. Zero,
// negative, NaN, infinite and absurdly large lengths give a dash.
TEST(LibraryView, DurationAndTempoTexts) {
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
    EXPECT_EQ(TrackRowDelegate::durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
  }
  EXPECT_EQ(TrackRowDelegate::tempoText(128), "128.0");
  // Rounded to one decimal, not cut: 127.96 would otherwise read "127.9".
  EXPECT_EQ(TrackRowDelegate::tempoText(127.96), "128.0");
}

// With neither tracks nor playlists the hint wins over any query. Playlists alone are enough to
// browse, and the query is not trimmed, so two blanks already count as a search.
TEST(LibraryView, ListModeFollowsTheFieldAsTyped) {
  const struct {
    int64_t tracks;
    bool playlists;
    const char* query;
    Mode mode;
  } cases[] = {{0, false, "", Mode::ImportHint}, {0, false, "a", Mode::ImportHint},
               {0, true, "", Mode::Browse},      {5, false, "", Mode::Browse},
               {5, false, "  ", Mode::Search},   {5, true, "song", Mode::Search}};
  for (const auto& c : cases) {
    EXPECT_EQ(LibraryView::listMode(c.tracks, c.playlists, QString::fromUtf8(c.query)), c.mode)
        << c.tracks << " " << c.playlists << " '" << c.query << "'";
  }
}

// One track row in a styled list, painted, with the pieces the delegate drew.
struct PaintedRow {
  // The model reads `row` back through `this`, so the row lives in this object beside the model.
  // Members are destroyed in reverse order, which takes the list down before the model it shows.
  explicit PaintedRow(LibraryRow shown)
      : row(std::move(shown)),
        model([] { return 1; }, [this](int) { return row; }, [](int) { return 0; }) {
    styleLibraryList(list, true);
    list.setModel(&model);
    list.resize(600, 80);
    list.show();
    // Layout has to settle before the grab, or the image and visualRect could describe different
    // geometry.
    QCoreApplication::processEvents();
    image = list.viewport()->grab().toImage();
    rect = list.visualRect(model.index(0));
    // Worked out again from the painted list's own rect, font and palette, so the places match the
    // image. Both are in viewport coordinates, and a piece's rect can be looked up in the image
    // directly.
    pieces = TrackRowDelegate::trackPieces(row, rect, list.font(), list.palette());
  }
  LibraryRow row;
  LibraryRowsModel model;
  QListView list;
  QImage image;
  QRect rect;
  std::vector<TrackRowDelegate::Piece> pieces;
};

// Texts and colours of one row, read back from the painted list.
TEST(LibraryView, TrackRowTextsAndColours) {
  // A missing grid adds "no grid" between the length and the tempo. A tempo of 0 and an empty key
  // add no piece at all, while an empty artist becomes a dash. Of two marked rows just the one
  // with `first` set reads "GROUP"; the other keeps an empty piece in that place.
  const struct {
    double bpm;
    bool analysis;
    const char* key;
    std::optional<BrowseGroupMark> mark;
    QStringList texts;  // right to left, then title and artist
  } cases[] = {
      {128, true, "8A", std::nullopt, {"2:05", "128.0", "8A", "Song", "—"}},
      {128, false, "", std::nullopt, {"2:05", "no grid", "128.0", "Song", "—"}},
      {0, true, "", BrowseGroupMark{1, true, false, 3}, {"2:05", "GROUP", "Song", "—"}},
      {0, true, "", BrowseGroupMark{1, false, false, 3}, {"2:05", "", "Song", "—"}},
  };
  for (const auto& c : cases) {
    BridgeTrack track;
    track.title = "Song";
    track.bpm = c.bpm;
    track.hasAnalysis = c.analysis;
    track.key = c.key;
    track.durationSeconds = 125.4;
    const PaintedRow painted(TrackRowDelegate::trackRow(track, c.mark));
    QStringList texts;
    for (const auto& piece : painted.pieces) texts << piece.text;
    EXPECT_EQ(texts, c.texts) << c.bpm;
    for (const auto& piece : painted.pieces) {
      if (piece.text == "128.0") {
        // The tempo takes the accent colour when the track has an analysis and the secondary text
        // colour when it has none.
        EXPECT_EQ(piece.colour, c.analysis ? TrackRowDelegate::accentColour(painted.list.palette())
                                           : readableSecondaryTextColour(painted.list.palette()));
      }
      // An empty piece leaves no pixels to find, and the dash is not looked for either.
      if (piece.text.isEmpty() || piece.text == "—") continue;
      EXPECT_TRUE(holdsColour(painted.image, piece.rect, piece.colour)) << piece.text.toStdString();
    }
    const QRect& rect = painted.rect;
    // The strip at the row's left edge, as wide as the group bar. It must hold cyan for both
    // marked rows, whichever value `first` has, and for neither unmarked row.
    const QRect bar(rect.left(), rect.top(), TrackRowDelegate::kBar, rect.height());
    EXPECT_EQ(holdsColour(painted.image, bar, cyanColour()), c.mark.has_value());
  }
}

// The line under the title (the artist), the length and the key read at
// WCAG AA contrast (4.5:1) on the list's background, as painted.
TEST(LibraryView, SecondLineReadsOnTheListBackground) {
  // No tempo is set, so the pieces are the length, the key, the title and the artist; the loop
  // leaves out the title.
  BridgeTrack track;
  track.title = "Song";
  track.artist = "Artist";
  track.key = "8A";
  track.durationSeconds = 125.4;
  track.hasAnalysis = true;
  PaintedRow painted(TrackRowDelegate::trackRow(track, std::nullopt));
  const QColor background = painted.list.palette().color(QPalette::Base);
  for (const auto& piece : painted.pieces) {
    if (piece.text == "Song") continue;
    // The ratio alone would pass for a colour that never reaches the screen, so the next check
    // finds the same colour in the painted image.
    EXPECT_GE(contrastRatio(piece.colour, background), 4.5) << piece.text.toStdString();
    EXPECT_TRUE(holdsColour(painted.image, piece.rect, piece.colour)) << piece.text.toStdString();
  }
  saveWindowArtefact(painted.list.grab().toImage(), "library-track-row.png");
}

TEST(LibraryView, ContrastRatioFollowsWcag) {
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21);
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::white), 1);
  // The two greys sit on either side of the 4.5 limit: 118 just passes on white and 119 just
  // fails. The arguments are swapped between the two lines, so the ratio must not depend on which
  // colour is text.
  EXPECT_NEAR(contrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
  EXPECT_NEAR(contrastRatio(Qt::white, QColor(119, 119, 119)), 4.48, 0.01);
}

// Lengths, tempos and keys keep every character at every font size: their
// places are measured with the font's fractional advance.
TEST(LibraryView, RightHandPiecesAreNeverElided) {
  QListView list;
  for (const double points : {9.0, 10.5, 11.0, 12.5, 13.0, 15.5}) {
    QFont font = list.font();
    font.setPointSizeF(points);
    // These read "0:05", "2:05", "59:59" and "123:45", so the length piece is tried from four
    // characters up to six.
    for (const double seconds : {5.0, 125.4, 3599.0, 7425.0}) {
      BridgeTrack track;
      track.title = "Song";
      track.bpm = 174.25;
      track.key = "12A";
      track.durationSeconds = seconds;
      const LibraryRow row = TrackRowDelegate::trackRow(track, std::nullopt);
      const auto pieces =
          TrackRowDelegate::trackPieces(row, QRect(0, 0, 600, 40), font, list.palette());
      // The last two pieces are the title and the artist, which may be shortened. Writing the
      // bound as i + 2 also keeps the unsigned size from wrapping if there were fewer than two
      // pieces.
      for (size_t i = 0; i + 2 < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        // elidedText gives the text back unchanged when it fits the width, so equality means that
        // no character is lost.
        EXPECT_EQ(
            QFontMetrics(piece.font).elidedText(piece.text, Qt::ElideRight, piece.rect.width()),
            piece.text)
            << points << " pt";
      }
    }
  }
}

TEST(LibraryView, EmptyCollectionShowsTheHintAndOneButtonPerVisibleDeck) {
  LibraryRig rig;
  giveDecks(rig.engine());
  LibraryView view(rig.engine());
  view.show();
  EXPECT_EQ(view.mode(), Mode::ImportHint);
  EXPECT_FALSE(showsText(view, "0 tracks"));
  EXPECT_EQ(menuItems(view), (QStringList{"rekordbox USB…", "rekordbox XML…", "Music folder…", "-",
                                          "Relink collection"}));
  EXPECT_FALSE(menuItem(view, "Relink collection")->isEnabled());
  // The view already exists when the count changes, so its buttons have to follow the engine. For
  // 1 the test wants "Deck 1" and no visible "Deck 2"; for 8 it wants "Deck 8" and no "Deck 9".
  for (int64_t decks : {1, 8}) {
    EngineModelTestAccess::setVisibleDecks(rig.engine(), decks);
    EXPECT_NE(visibleButton(view, QStringLiteral("Deck %1").arg(decks)), nullptr);
    EXPECT_EQ(visibleButton(view, QStringLiteral("Deck %1").arg(decks + 1)), nullptr);
  }
  // Eight decks are still visible from the last pass, so "Deck 3" can be pressed. Button texts
  // count from 1 and the engine from 0, hence target 2.
  visibleButton(view, "Deck 3")->click();
  EXPECT_EQ(rig.engine().browseTargetDeck(), 2);
}

// The target deck's button is drawn in the accent colour (its text role is
// the button's), and a playing deck's button says that loading replaces it.
TEST(LibraryView, LoadToButtonsShowTheTargetAndAPlayingDeck) {
  LibraryRig rig;
  giveDecks(rig.engine());
  EngineModelTestAccess::setVisibleDecks(rig.engine(), 4);
  LibraryView view(rig.engine());
  view.resize(1000, 600);
  view.show();
  QCoreApplication::processEvents();
  const QColor accent = TrackRowDelegate::accentColour(view.palette());
  // Two targets in turn show that the accent leaves the old button as well as reaching the new
  // one. isChecked covers the state and the grab covers what is drawn.
  for (int64_t target : {0, 2}) {
    rig.engine().setBrowseTargetDeck(target);
    for (int64_t deck = 0; deck < 4; ++deck) {
      auto* button = visibleButton<QPushButton>(view, QStringLiteral("Deck %1").arg(deck + 1));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->isChecked(), deck == target);
      EXPECT_EQ(holdsColour(button->grab().toImage(), button->rect(), accent), deck == target)
          << "target " << target << " deck " << deck;
    }
  }
  // The deck list is changed in a copy and put back through the test access; decksChanged is then
  // emitted by hand so that the view reads it again.
  std::vector<DeckModel> decks = rig.engine().decks();
  decks[1].state = DeckModel::State::Playing;
  EngineModelTestAccess::setDecks(rig.engine(), decks);
  emit rig.engine().decksChanged();
  // visibleButton compares the whole text, so the suffix has to be part of the search once the
  // deck plays.
  auto* playing = visibleButton<QPushButton>(view, "Deck 2 · Playing");
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->toolTip(), "Loading here replaces the playing track.");
  EXPECT_NE(visibleButton(view, "Deck 1"), nullptr);
}

// Which folder the USB pick gets, and what comes of it.
TEST(LibraryView, UsbPicksAndTheSavedDrives) {
  LibraryRig rig;
  makeLibrarySource(rig.media / "stick", true);
  std::filesystem::create_directories(rig.media / "Unrelated");
  // The cases share one rig, and the readable stick must stay last: its import saves a drive,
  // after which "Forget saved drives" would no longer be absent for the others.
  const struct {
    std::filesystem::path picked;
    const char* status;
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
    // Filled by the picker callback, which answers at once with the case's folder. It is declared
    // before the view so that it outlives the callback holding a reference to it.
    std::optional<LibraryView::PickRequest> asked;
    LibraryView view(rig.engine(), nullptr, [&](const LibraryView::PickRequest& request) {
      asked = request;
      return std::optional<QString>(qpath(c.picked));
    });
    view.importUsb();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->prompt, "Import USB");
    EXPECT_FALSE(asked->files);
    EXPECT_EQ(view.statusText(), QString::fromUtf8(c.status));
    // A pick without an export is refused before any import starts; the good one leaves the engine
    // busy until waitForImport returns.
    EXPECT_EQ(rig.engine().restoringCollection(), c.reads);
    EXPECT_EQ(menuItem(view, "Forget saved drives"), nullptr) << "saved once it has imported";
    // What follows needs a finished import, which the refused picks never begin.
    if (!c.reads) continue;
    EXPECT_FALSE(view.importButton()->isEnabled());
    rig.waitForImport();
    EXPECT_NE(menuItem(view, "Forget saved drives"), nullptr);
    EXPECT_EQ(view.status(), std::nullopt);
    // The stick lists six tracks whose audio files are not there, so all six count both as
    // imported and as missing.
    EXPECT_EQ(view.statusText(),
              "imported 6 tracks, 6 with grids, 1 playlists — 6 files not found");
    EXPECT_TRUE(showsText(view, "6 missing"));
    // The import leaves the browser at its root, with one place on the stack and the highlight on
    // the first row.
    EXPECT_EQ(rig.engine().browseStack().size(), 1u);
    EXPECT_EQ(rig.engine().browseIndex(), 0);
    EXPECT_TRUE(showsText(view, "6 tracks"));
    EXPECT_TRUE(menuItem(view, "Relink collection")->isEnabled());
  }
  // The same stick again keeps one saved drive.
  LibraryView view(rig.engine(), nullptr, [&](const LibraryView::PickRequest&) {
    // The same folder spelled another way, through PIONEER and back up. Comparing the raw path
    // text would store a second drive.
    return std::optional<QString>(qpath(rig.media / "stick" / "PIONEER" / ".."));
  });
  view.importUsb();
  rig.waitForImport();
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.engine().settings()).size(), 1);
  // Forgetting drops the stored sources and the menu entry, but not the tracks already in the
  // collection.
  menuItem(view, "Forget saved drives")->trigger();
  EXPECT_EQ(menuItem(view, "Forget saved drives"), nullptr);
  EXPECT_EQ(view.statusText(), "saved drives forgotten — import again to restore the catalogue");
  EXPECT_EQ(rig.engine().libraryTrackCount(), 6) << "the tracks stay";
}

TEST(LibraryView, XmlImportSearchAndBrowse) {
  LibraryRig rig;
  if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
  // The callback also checks the request: an XML import asks for files, whereas the USB import
  // asks for a folder.
  LibraryView view(rig.engine(), nullptr, [&](const LibraryView::PickRequest& request) {
    EXPECT_EQ(request.prompt, "Import XML");
    EXPECT_TRUE(request.files);
    return std::optional<QString>(qpath(rig.media / "export.xml"));
  });
  view.resize(LibraryView::kMinWidth, LibraryView::kMinHeight);
  view.show();
  view.importXml();
  EXPECT_EQ(view.statusText(), "reading the export…");
  // Typed while the import holds the library: run when it ends.
  view.searchField()->setText("goo");
  // No hits yet, because the library is busy. The text stays in the field, and the search for
  // "goo" finds "Good" without another keystroke once the import ends.
  EXPECT_TRUE(view.searchResults().empty());
  rig.waitForImport();
  EXPECT_NE(menuItem(view, "Forget saved drives"), nullptr) << "an XML collection is a source too";
  ASSERT_EQ(view.searchResults().size(), 1u);
  EXPECT_EQ(view.searchResults()[0].title, "Good");
  EXPECT_EQ(view.mode(), Mode::Search);

  view.searchField()->setText("zzz");
  EXPECT_TRUE(showsText(view, "Nothing matches."));
  // Three blanks find nothing but keep the sheet in search mode; just the empty field below goes
  // back to browsing.
  view.searchField()->setText("   ");
  EXPECT_TRUE(view.searchResults().empty());
  EXPECT_TRUE(showsText(view, "Nothing matches.")) << "blanks are a search";
  view.searchField()->setText("");
  EXPECT_EQ(view.mode(), Mode::Browse);
  EXPECT_TRUE(view.browseList()->isVisibleTo(&view));

  // A sidebar press while searching clears the field and opens the playlist.
  view.searchField()->setText("good");
  PlaylistSidebar& sidebar = *view.sidebar();
  // A playlist's index is not its sidebar row, so rowOf translates it before the press.
  const int mix = sidebar.model()->rowOf(rig.engine().rootPlaylists().at(0).index);
  emit sidebar.list()->clicked(sidebar.model()->index(mix));
  EXPECT_TRUE(view.searchField()->text().isEmpty());
  EXPECT_EQ(rig.engine().browsePathTitle(), "Mix");
  // "Mix" has two tracks but the list has three rows: one row comes before the tracks, and opening
  // the playlist puts the highlight on row 1, the first track.
  EXPECT_EQ(rig.engine().browseIndex(), 1);
  EXPECT_EQ(view.browseList()->model()->rowCount(), 3);
  saveSheetArtefact(view, "library-sheet.png");
}

// The sheet follows the browser when something else moves it, and its own
// message gives way to the engine's when the highlight moves.
TEST(LibraryView, FollowsMovesItDidNotMake) {
  LibraryRig rig;
  makeLibrarySource(rig.media / "stick", true);
  rig.engine().finishImport(
      rig.app.bridge->bridge().importRekordboxUsb((rig.media / "stick").string()));
  LibraryView view(rig.engine(), nullptr, [&](const LibraryView::PickRequest&) {
    // Picks the folder above the stick, which holds no export itself. The refusal gives the sheet
    // a message of its own for the highlight to clear.
    return std::optional<QString>(qpath(rig.media.path()));
  });
  view.show();
  view.importUsb();
  EXPECT_EQ(view.statusText(), QStringLiteral("no PIONEER/rekordbox/export.pdb under ") +
                                   QString::fromStdString(rig.media.path().filename().string()));
  // At the root, the highlight onto "Party" tints it in the sidebar.
  rig.engine().selectBrowseRow(1);
  // status() is the sheet's own message; it is empty again as soon as the engine's highlight has
  // moved.
  EXPECT_EQ(view.status(), std::nullopt);
  PlaylistSidebar& sidebar = *view.sidebar();
  const int party = sidebar.model()->rowOf(rig.engine().rootPlaylists().at(0).index);
  EXPECT_TRUE(sidebar.model()
                  ->index(party)
                  .data(LibraryRowsModel::kRowRole)
                  .value<LibraryRow>()
                  .background.isValid());
  // Back to the first row: the tint has to move to "All tracks" in the sidebar, and the browse
  // list has to mark the same row.
  rig.engine().selectBrowseRow(0);
  EXPECT_TRUE(sidebar.model()
                  ->index(0)
                  .data(LibraryRowsModel::kRowRole)
                  .value<LibraryRow>()
                  .background.isValid())
      << "All tracks";
  const LibraryRow highlighted =
      view.browseList()->model()->index(0, 0).data(LibraryRowsModel::kRowRole).value<LibraryRow>();
  EXPECT_TRUE(highlighted.highlighted);
}

struct LoadCase {
  const char* query;
  int64_t target;
  bool closes;
};

// Loads on the virtual device: a hit closes the sheet once the deck holds the
// track; a file that does not decode leaves it open with the reason.
TEST(LibraryViewThreaded, LoadsFromSearchHits) {
  const LoadCase cases[] = {{"good", 0, true}, {"broken", 0, false}};
  for (const LoadCase& c : cases) {
    // A fresh rig for each case, so the closed sheet and loaded deck of "good" cannot affect
    // "broken".
    LibraryRig rig;
    if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
    rig.importXmlAndStart();
    EngineModel& engine = rig.engine();
    // The flag must be set first, since its dropping is how the test sees that the sheet closed.
    engine.setShowingLibrary(true);
    LibraryView view(engine);
    view.show();
    view.searchField()->setText(c.query);
    ASSERT_EQ(view.searchResults().size(), 1u);
    emit view.searchList()->clicked(view.searchList()->model()->index(0, 0));
    // The load moves on as the test steps the backend and polls the engine. The loop ends once no
    // load is pending, or after 2000 rounds, which is at least four seconds of sleeping, so a
    // stuck load fails the checks below and does not hang the test.
    for (int frame = 0; frame < 2000 && engine.anyPendingLoads(); ++frame) {
      rig.app.backend->step();
      engine.poll();
      QThread::msleep(2);
    }
    EXPECT_EQ(engine.showingLibrary(), !c.closes) << c.query;
    if (!c.closes) {
      // The sheet stays open here, so its status line has to carry a reason. Its wording is left
      // free.
      ASSERT_TRUE(view.statusText().has_value());
      EXPECT_FALSE(view.statusText()->isEmpty());
      saveSheetArtefact(view, "library-sheet-load-failed.png");
    }
    engine.stop();
  }
}

TEST(LibraryViewThreaded, BrowseRowLoadsOntoTheLastVisibleDeck) {
  LibraryRig rig;
  if (!writeXmlExport(rig.media.path())) GTEST_SKIP() << "ffmpeg could not make test media";
  rig.importXmlAndStart();
  EngineModel& engine = rig.engine();
  // The target is chosen while four decks show and then falls outside the two that remain. The
  // load must land on index 1, the last visible deck, not on the hidden index 3.
  EngineModelTestAccess::setVisibleDecks(engine, 4);
  engine.setBrowseTargetDeck(3);
  EngineModelTestAccess::setVisibleDecks(engine, 2);
  engine.setShowingLibrary(true);
  LibraryView view(engine);
  view.show();
  PlaylistSidebar& sidebar = *view.sidebar();
  emit sidebar.list()->clicked(sidebar.model()->index(1));  // "Mix"
  ASSERT_EQ(engine.browsePathTitle(), "Mix");
  // Row 0 of an open playlist is not a track, so "Good", the first track, is at row 1.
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

// `row` is a position in the sidebar, not a browse offset or a playlist index; use rowOf to turn a
// playlist's index into one.
bool tinted(PlaylistSidebar& sidebar, int row) {
  return sidebar.model()
      ->index(row)
      .data(LibraryRowsModel::kRowRole)
      .value<LibraryRow>()
      .background.isValid();
}

// The sheet open over the 1000-song browsing stick, with the engine running
// (controllers attached before `open` are heard).
class LibraryViewBrowsing : public testing::Test {
 protected:
  // A skip here leaves out the test body, but TearDown still runs, so stop() is then called on an
  // engine that open() never started.
  void SetUp() override {
    if (!makeBrowseStick(rig.media / "stick")) GTEST_SKIP() << "ffmpeg could not make test media";
  }
  // Settings such as MIDI mappings must be written before this call, which starts the engine and
  // waits for the mappings to settle. An ASSERT in a helper returns from the helper alone, so each
  // test checks HasFatalFailure right after it; `view` would still be null.
  void open() {
    engine().start();
    ASSERT_TRUE(engine().running());
    ASSERT_TRUE(test::settleMidiMappings(engine()));
    engine().finishImport(
        rig.app.bridge->bridge().importRekordboxUsb((rig.media / "stick").string()));
    engine().setShowingLibrary(true);
    view = std::make_unique<LibraryView>(engine());
    view->resize(LibraryView::kMinWidth, LibraryView::kMinHeight);
    view->show();
  }
  void TearDown() override { engine().stop(); }
  EngineModel& engine() { return rig.engine(); }
  PlaylistSidebar& sidebar() { return *view->sidebar(); }
  QListView& list() { return *view->browseList(); }
  // The cast holds as long as the browse list is given a LibraryRowsModel directly, with no proxy
  // model in between.
  LibraryRowsModel& rows() { return static_cast<LibraryRowsModel&>(*list().model()); }
  // Takes a browse offset and lets rowOf find the list row for it.
  bool highlighted(int64_t offset) {
    return rows()
        .index(rows().rowOf(offset))
        .data(LibraryRowsModel::kRowRole)
        .value<LibraryRow>()
        .highlighted;
  }
  // The highlighted row sits in the list's viewport one turn later.
  bool highlightShown() {
    // The scroll is put off to the next event loop turn, so events run before the row is measured.
    // The check takes the row's centre: a row cut at the edge still counts while its middle is
    // inside.
    QCoreApplication::processEvents();
    const QRect shown = list().visualRect(rows().index(rows().rowOf(engine().browseIndex())));
    return list().viewport()->rect().contains(shown.center());
  }

  LibraryRig rig;
  // Declared after `rig` so that it is destroyed first, while the engine it refers to still
  // exists.
  std::unique_ptr<LibraryView> view;
};

// An encoder on a MIDI port moves the shared browser: the sheet highlights
// the row and scrolls it into the middle of the list one turn later.
TEST_F(LibraryViewBrowsing, AnEncoderMovesTheSheetsHighlight) {
  // The source and its mapping, stored under the same device name, both have to be in place before
  // open() starts the engine.
  const auto encoder =
      rig.app.midi->addSource("Encoder", true, rig.app.midi->addDestination("Encoder"));
  rig.app.settings.setValue(
      EngineModel::kMidiMappingsKey,
      QVariantMap{{"Encoder", QStringLiteral("zel-mapping 1\ndevice Encoder\n"
                                             "bind -1 cc 0 64 browseScroll 0 relative twos 0 1 "
                                             "1 0 Browse\n")}});
  open();
  if (HasFatalFailure()) return;
  emit sidebar().list()->clicked(sidebar().model()->index(0));  // All tracks
  ASSERT_EQ(engine().browsePathTitle(), "All tracks");
  // Each message is a control change for controller 64, the number bound in the mapping, with
  // value 63. The test asks just for a highlight beyond row 100, so it does not fix the exact
  // distance per message.
  for (int turn = 0; turn < 4; ++turn) rig.app.midi->play(encoder, {0xB0, 64, 63});
  // Carries the moves over to the model; the highlight is read after this tick.
  engine().frameTick();
  EXPECT_GT(engine().browseIndex(), 100);
  EXPECT_TRUE(highlighted(engine().browseIndex()));
  EXPECT_TRUE(highlightShown());
  EXPECT_TRUE(tinted(sidebar(), 0)) << "All tracks";
}

// A CDJ's encoder and knob move the shared browser; the sheet follows on the
// model's next frame: the sidebar tint, the open place, the list's highlight.
TEST_F(LibraryViewBrowsing, ACdjPlayerBrowsesAndTheSheetFollows) {
  open();
  if (HasFatalFailure()) return;
  CdjBrowsePlayer player(rig.app);
  // The player is attached after the engine has started, so this makes sure that the engine has
  // found it before it is used.
  ASSERT_EQ(engine().hidPlayers().size(), 1u);
  // Primed before its first move; the check two lines down confirms that this by itself leaves the
  // highlight on row 0.
  player.prime();
  engine().frameTick();
  ASSERT_EQ(engine().browseIndex(), 0);
  EXPECT_TRUE(tinted(sidebar(), 0)) << "All tracks";
  // "Big" is looked up twice because the two lists number it differently: `big` is its sidebar
  // row, `bigOffset` its place among the browse rows.
  int big = -1;
  for (const BridgePlaylist& playlist : engine().rootPlaylists()) {
    if (playlist.name == "Big") big = sidebar().model()->rowOf(playlist.index);
  }
  int64_t bigOffset = -1;
  for (const BrowseRow& row : engine().browseRows()) {
    // Browse rows hold different kinds of payload; get_if gives null for those that are not
    // playlists.
    const auto* playlist = std::get_if<BridgePlaylist>(&row.payload);
    if (playlist && playlist->name == "Big") bigOffset = row.offset;
  }
  ASSERT_GE(big, 0);
  // Strictly above 0, since the highlight starts on row 0 and the turn has to move it. Starting
  // there also makes the offset equal to the number of steps to turn.
  ASSERT_GT(bigOffset, 0);

  // At the root: down onto "Big", then in.
  player.turn(int(bigOffset));
  engine().frameTick();
  EXPECT_TRUE(highlighted(bigOffset));
  EXPECT_TRUE(tinted(sidebar(), big));
  EXPECT_FALSE(tinted(sidebar(), 0));
  player.pressBrowse();
  engine().frameTick();
  EXPECT_EQ(engine().browsePathTitle(), "Big");
  // The sheet's list must have been refilled for the new place, not just highlighted anew.
  EXPECT_EQ(list().model()->rowCount(), int(engine().browseRows().size()));
  EXPECT_TRUE(tinted(sidebar(), big)) << "the open playlist";

  // Far down the playlist.
  const int64_t start = engine().browseIndex();
  player.turn(300);
  engine().frameTick();
  // The distance is counted from where opening the playlist left the highlight, so the test does
  // not depend on that row's number.
  EXPECT_EQ(engine().browseIndex(), start + 300);
  EXPECT_TRUE(highlighted(start + 300));
  EXPECT_FALSE(highlighted(start));
  EXPECT_TRUE(highlightShown());
}

// Escape in the search field reaches the sheet's cancel: it closes, the
// library flag drops, and the next sheet starts with an empty field.
TEST(LibraryView, EscapeClosesTheSheet) {
  FakeShell shell;
  fillCollection(*shell.bridge);
  // The import result is handed in ready-made after the bridge has been filled, so there is no
  // import to wait for.
  shell.engine().finishImport({true, "", 1000, 0, 5, 0, ""});
  shell.app->window().show();
  shell.engine().setShowingLibrary(true);
  // QPointer turns null when the dialog is deleted, which the check after closing relies on.
  QPointer<QDialog> sheet = shell.app->content().openSheet(SheetKind::Library);
  auto* view = qobject_cast<LibraryView*>(sheet.data());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible());
  view->searchField()->setFocus();
  QTest::keyClicks(view->searchField(), "T1");
  ASSERT_EQ(view->mode(), Mode::Search);
  // Sent to the field and not to the dialog, so the field has to let the key through to the sheet.
  QTest::keyClick(view->searchField(), Qt::Key_Escape);
  EXPECT_FALSE(shell.engine().showingLibrary());
  EXPECT_FALSE(view->isVisible());
  // The deletion is a posted DeferredDelete event, which a plain processEvents call may leave
  // waiting when no event loop is running. It is therefore delivered explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull()) << "the closed sheet is gone";

  shell.engine().setShowingLibrary(true);
  auto* again = qobject_cast<LibraryView*>(shell.app->content().openSheet(SheetKind::Library));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->searchField()->text().isEmpty());
  EXPECT_EQ(again->mode(), Mode::Browse);
  // Closes the second sheet, which this test opened but has not pressed Escape in.
  again->reject();
}

// "Relink collection" on an imported stick whose files moved into a music
// folder: the menu locks while the engine model's worker relinks, and the
// status line reads the model's messages.
TEST(LibraryViewThreaded, RelinkFromTheImportMenu) {
  // The stick lists six tracks. With `moved` at 6 each has a file in the music folder; with 5
  // "Song6.mp3" is absent and one track stays missing. `missing` is null where no such label is
  // expected.
  const struct {
    int moved;
    const char* status;
    const char* missing;
  } cases[] = {{6, "every track found", nullptr}, {5, "1 still missing", "1 missing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moved);
    LibraryRig rig;
    makeLibrarySource(rig.media / "stick", true);
    const std::filesystem::path music = rig.media / "music";
    std::filesystem::create_directories(music);
    if (!makeSineFile(music / "Song1.mp3", 0.2)) GTEST_SKIP() << "ffmpeg could not make test media";
    // One generated file is copied under the other names, from Song2 up to the number moved;
    // relinking is not told that their sound is the same.
    for (int id = 2; id <= c.moved; ++id) {
      std::filesystem::copy_file(music / "Song1.mp3",
                                 music / ("Song" + std::to_string(id) + ".mp3"));
    }
    EngineModel& engine = rig.engine();
    engine.finishImport(
        rig.app.bridge->bridge().importRekordboxUsb((rig.media / "stick").string()));
    LibraryView view(engine, nullptr, [&](const LibraryView::PickRequest& request) {
      EXPECT_EQ(request.prompt, "Add folder");
      return std::optional<QString>(qpath(music));
    });
    view.show();
    EXPECT_TRUE(showsText(view, "6 missing"));
    menuItem(view, "Music folder…")->trigger();
    // Adding a folder just records where to look. The tracks stay missing until the relink below.
    EXPECT_EQ(view.statusText(), "added music — relink to locate missing files");
    engine.selectBrowseRow(1);  // the own message gives way
    menuItem(view, "Relink collection")->trigger();
    EXPECT_EQ(view.statusText(), "relinking…");
    // The import button is off while the worker runs and has to come back on afterwards, as
    // checked at the end.
    EXPECT_FALSE(view.importButton()->isEnabled());
    rig.waitForImport();
    EXPECT_EQ(view.statusText(), QString::fromUtf8(c.status));
    EXPECT_FALSE(showsText(view, "6 missing"));
    // The old count must be gone in both cases; a new one is looked for just where a track is
    // still missing.
    if (c.missing) {
      EXPECT_TRUE(showsText(view, c.missing));
    }
    EXPECT_TRUE(view.importButton()->isEnabled());
    EXPECT_TRUE(menuItem(view, "Relink collection")->isEnabled());
  }
}

}  // namespace
}  // namespace zel::test
