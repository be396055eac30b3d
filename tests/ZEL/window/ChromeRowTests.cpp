/*
 * Drives the strip of controls at the top of the window and checks its wide and compact forms:
 * which one fits, what the labels, chips and menus say, and what a click does. Most tests use a
 * recording fake, where a test sets what the bridge reports, ticks the model and reads the row, or
 * clicks and looks the request up in the list of calls. EngineModelTestAccess sets model values
 * directly where a count or a time would be hard to produce. A few tests run the real engine on a
 * virtual audio device to show that the same paths hold there, and some save pictures of the
 * window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>

#include "ZEL/AppRig.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "ZEL/window/ChromeRow.h"
#include "ZEL/window/ChromeTexts.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/FxBarView.h"
#include "ZEL/window/WindowArtefacts.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;

// Finds an exact text anywhere in the list, whatever its position or count. A test that ties a
// call to one click must clear the list just before it.
bool called(const RecordingBridge& bridge, const std::string& call) {
  return std::find(bridge.calls.begin(), bridge.calls.end(), call) != bridge.calls.end();
}

// Reads the colour the palette holds for text, not the painted pixels, so font smoothing plays no
// part.
QColor textColour(const QWidget* widget) {
  return widget->palette().color(QPalette::WindowText);
}

// The shown window over the recording fake, with the chrome band at `width`.
struct ChromeRig : FakeShell {
  // The window has to be shown before a test measures it, since the layouts settle the widths and
  // visibility of the parts on a shown window.
  explicit ChromeRig(const std::string& ini = {}) : FakeShell(ini) {
    app->window().resize(1000, 700);
    app->window().show();
  }
  ChromeRow& chrome() { return *app->content().chromeRow(); }
  void setBandWidth(int width) {
    QWidget& window = app->window();
    // The window is resized by the target plus whatever it is wider than the band: with a band of
    // 980 in a window of 1000, asking for 900 resizes the window to 920. Events are processed so
    // the layout settles before the check. A failed assertion leaves only this helper, not the
    // calling test.
    window.resize(width + window.width() - chrome().width(), window.height());
    QApplication::processEvents();
    ASSERT_EQ(chrome().width(), width);
  }
  // Stops audio, then starts it again through the chrome's Retry path.
  void restartAudio(bool starts) {
    // Set before the retry, because it decides whether that start succeeds; false leaves the row
    // in its stopped state with Retry showing.
    bridge->startResult = starts;
    engine().stop();
    app->content().retryAudio();
  }
  // The model republishes what the fake reports.
  void refreshModel() {
    // The clock moves on a second before the tick, so each refresh runs at a new time. A test
    // changes the fake first and calls this afterwards.
    now += 1.0;
    engine().frameTick();
  }
};

// The visible parts of the row narrower than their least width: the one
// they were given, else the one they ask for.
std::vector<std::string> squeezed(const QWidget& row) {
  // Searches all levels below the row and skips parts hidden within it. A minimum width set on the
  // part wins over its size hint, so a part with a minimum of 40 laid out at 39 is listed. A part
  // with neither reports a hint of -1 and is never listed. The result holds class and accessible
  // names, ready to print.
  std::vector<std::string> found;
  for (const QWidget* part : row.findChildren<QWidget*>()) {
    const int least =
        part->minimumWidth() > 0 ? part->minimumWidth() : part->minimumSizeHint().width();
    if (part->isVisibleTo(&row) && part->width() < least) {
      found.push_back(part->metaObject()->className() +
                      (" \"" + part->accessibleName() + "\"").toStdString());
    }
  }
  return found;
}

// Only the route line gives way, down to the audio title's width, and keeps
// the whole text in its tooltip.
TEST(ChromeRow, WideRowDownToItsLeastWidthElseCompact) {
  ChromeRig rig;
  ChromeRow& chrome = rig.chrome();
  const DeckTextLabel& route = *chrome.wideParts().routeLine;
  // Both widths are measured from the row itself, so the test holds whatever fonts the machine
  // has. The steps below then sit exactly on the limits.
  const int ideal = chrome.wideRow()->sizeHint().width();
  const int least = chrome.wideRow()->minimumSizeHint().width();
  ASSERT_GT(least, 880) << "the wide row does not fit the smallest window";
  // There must be room between the two widths, or the shortened route line could not be seen.
  ASSERT_LT(least, ideal);
  rig.setBandWidth(ideal);
  EXPECT_TRUE(chrome.showsWide());
  EXPECT_EQ(chrome.wideRow()->width(), ideal) << "the wide row keeps its ideal width";
  EXPECT_EQ(route.shownText(), route.text());
  EXPECT_FALSE(chrome.wideRow()->isHidden());
  EXPECT_TRUE(chrome.compactRow()->isHidden());
  saveWindowArtefact(chrome.grab().toImage(), "chrome-wide-row.png");

  rig.setBandWidth(least);
  EXPECT_TRUE(chrome.showsWide());
  EXPECT_EQ(chrome.wideRow()->width(), least);
  // At the least width the route ends in an ellipsis, so the tooltip is where the whole text can
  // still be read.
  EXPECT_TRUE(route.shownText().endsWith(QChar(0x2026))) << route.shownText().toStdString();
  EXPECT_EQ(route.toolTip(), route.text());
  EXPECT_GE(route.width(), chrome.wideParts().audioTitle->width());
  for (const std::string& part : squeezed(*chrome.wideRow())) ADD_FAILURE() << part;
  saveWindowArtefact(chrome.grab().toImage(), "chrome-wide-row-least.png");

  // One pixel below the least width is enough to switch, and the band takes the height of the
  // compact row.
  rig.setBandWidth(least - 1);
  EXPECT_FALSE(chrome.showsWide());
  EXPECT_EQ(chrome.compactRow()->width(), least - 1);
  EXPECT_EQ(chrome.height(), chrome.compactRow()->height());
  saveWindowArtefact(chrome.grab().toImage(), "chrome-compact-row.png");

  // The 200 spare pixels are not given to the row, which stays at its ideal width.
  rig.setBandWidth(ideal + 200);
  EXPECT_TRUE(chrome.showsWide());
  EXPECT_EQ(chrome.wideRow()->width(), ideal);

  // A longer title pushes the same window into the compact row.
  Access::setCounts(rig.engine(), 123456789, 0, 0, 0);
  // The band is set one pixel above what the row needs with a nine-digit track count. Four more
  // digits raise that need past the band, so the row must switch on a text change alone, with no
  // resize.
  rig.setBandWidth(chrome.wideRow()->minimumSizeHint().width() + 1);
  EXPECT_TRUE(chrome.showsWide());
  Access::setCounts(rig.engine(), 1234567890123, 0, 0, 0);
  EXPECT_FALSE(chrome.showsWide());
}

// The smallest window is as wide as the compact row needs, with audio
// running or not (Retry): its parts keep their least widths and none lies
// over another.
TEST(ChromeRow, TheSmallestWindowHoldsTheCompactRowWhole) {
  for (const bool running : {true, false}) {
    ChromeRig rig;
    if (!running) rig.restartAudio(false);
    // Asks for less than the window allows; Qt stops at the minimum size, which makes this the
    // smallest window. The stopped case matters because Retry then takes up room as well.
    rig.app->window().resize(400, 300);
    QApplication::processEvents();
    ASSERT_FALSE(rig.chrome().showsWide());
    const QWidget& row = *rig.chrome().compactRow();
    for (const std::string& part : squeezed(row)) ADD_FAILURE() << running << " " << part;
    std::vector<QRect> taken;
    // Direct children only: a nested widget lies inside its parent and would count as an overlap.
    for (const QWidget* part : row.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!part->isVisibleTo(&row)) continue;
      for (const QRect& other : taken) {
        EXPECT_FALSE(part->geometry().intersects(other))
            << running << " " << part->metaObject()->className();
      }
      taken.push_back(part->geometry());
    }
    // Parts can keep their widths in a row that runs past the window edge, so the row itself is
    // checked against the window too.
    EXPECT_LE(row.width(), rig.app->window().width());
    saveWindowArtefact(
        rig.app->window().grab().toImage(),
        QStringLiteral("smallest-window-%1.png").arg(running ? "running" : "stopped"));
  }
}

// A full-HD window shows the wide row, with the route, REC, DVS and the
// meters, in every deck layout, as the real engine runs the virtual device.
TEST(ChromeRow, FullHdShowsTheWideRowInEveryLayout) {
  for (const DeckArrangement arrangement :
       {DeckArrangement::Grid, DeckArrangement::Rows, DeckArrangement::Columns}) {
    for (const int64_t decks : {4, 8}) {
      // Each combination gets its own settings and app, so no layout or deck count carries over
      // from the one before.
      AppRigBase base;
      platform::VirtualAudioBackend* backend = nullptr;
      App app(realBridge(steppedDevice(8), backend), base.settings, base.clock());
      app.content().windowSettings().setArrangement(arrangement);
      Access::chooseDeckCount(app.engine(), decks);
      app.window().resize(1920, 1080);
      app.window().show();
      QApplication::processEvents();
      // Names the layout and deck count in each failure, such as the raw layout value followed by
      // 8.
      const std::string place = rawValue(arrangement).toStdString() + " " + std::to_string(decks);
      ASSERT_TRUE(app.engine().running()) << place;
      const ChromeRow& chrome = *app.content().chromeRow();
      saveWindowArtefact(
          app.window().grab().toImage(),
          QStringLiteral("chrome-1920x1080-%1-%2-decks.png").arg(rawValue(arrangement)).arg(decks));
      EXPECT_TRUE(chrome.showsWide()) << place;
      const auto& parts = chrome.wideParts();
      for (const QWidget* part :
           std::initializer_list<const QWidget*>{parts.routeLine, parts.recChip, parts.dvsChip,
                                                 parts.worstMeter, parts.memoryMeter}) {
        EXPECT_TRUE(part->isVisibleTo(app.content().window())) << place;
        // Visibility alone would not show that a part is cut off, so its rectangle is mapped into
        // the band's coordinates and must lie wholly inside.
        EXPECT_TRUE(chrome.rect().contains(QRect(part->mapTo(&chrome, QPoint()), part->size())))
            << place;
      }
      app.window().close();
    }
  }
}

TEST(ChromeRow, LabelsFollowAudioCountsAndLink) {
  struct Case {
    bool running;
    int64_t tracks;
    size_t ports;
    int64_t linkPort, surfaces;
    const char *library, *midi, *wideLink, *compactLink;
  };
  // A count of 0 leaves the bare word. The wide Link button shows the number of surfaces only
  // while a port is open, so the last case says "Link" in spite of its 2 surfaces. The compact
  // button shows a dot for an open port and ignores the number.
  const Case cases[] = {
      {true, 0, 0, 0, 0, "Library", "MIDI", "Link", "Link"},
      {true, 1200, 2, 8080, 0, "Library 1200", "MIDI 2", "Link", "Link ●"},
      {true, 1, 1, 8080, 3, "Library 1", "MIDI 1", "Link 3", "Link ●"},
      {false, 5, 0, 0, 2, "Library 5", "MIDI", "Link", "Link"},
  };
  for (const Case& c : cases) {
    ChromeRig rig;
    if (!c.running) rig.restartAudio(false);
    ASSERT_EQ(rig.engine().running(), c.running);
    Access::setCounts(rig.engine(), c.tracks, c.ports, c.linkPort, c.surfaces);
    const auto& wide = rig.chrome().wideParts();
    const auto& compact = rig.chrome().compactParts();
    EXPECT_EQ(wide.library->text(), c.library);
    EXPECT_EQ(wide.midi->text(), c.midi);
    EXPECT_EQ(wide.link->text(), QString::fromUtf8(c.wideLink));
    EXPECT_EQ(compact.library->text(), "Library");
    EXPECT_EQ(compact.midi->text(), "MIDI");
    EXPECT_EQ(compact.link->text(), QString::fromUtf8(c.compactLink));
    EXPECT_EQ(wide.audioTitle->text(),
              c.running ? "ZEL is routing audio" : "Audio output is unavailable");
    EXPECT_EQ(compact.audioTitle->text(), c.running ? "ZEL" : "Audio unavailable");
    // The compact row has no route line, so the tooltip of its short title carries that text.
    EXPECT_EQ(compact.audioTitle->toolTip(), wide.routeLine->text());
    EXPECT_FALSE(wide.icon->pixmap().isNull());
    // Retry and the two meters take turns: Retry is hidden while audio runs, the meters while it
    // is stopped.
    for (QWidget* retry : {wide.retry, compact.retry}) EXPECT_EQ(retry->isHidden(), c.running);
    EXPECT_EQ(wide.worstMeter->isHidden(), !c.running);
    EXPECT_EQ(wide.memoryMeter->isHidden(), !c.running);
    EXPECT_EQ(wide.quantiseChip->isEnabled(), c.running);
    EXPECT_EQ(compact.quantise->isEnabled(), c.running);
    EXPECT_TRUE(compact.help->toolTip().isEmpty());
  }
}

// The Help button promises a reply only from a build that sends reports, as
// the bug report sheet does.
TEST(ChromeRow, HelpTipFollowsTheBugReportService) {
  struct Case {
    const char* endpoint;
    const char* tip;
  };
  const Case cases[] = {
      {"",
       "Report a bug. Reports are not sent from this build. Save the report as a file and "
       "pass it on to the people who gave you ZEL."},
      {"https://forms.example.org/zel", "Report a bug. We reply from desk@example.org."},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.engine().setBugReportSettings({.endpoint = QString::fromUtf8(c.endpoint),
                                         .siteOrigin = QStringLiteral("https://example.org"),
                                         .replyAddress = QStringLiteral("desk@example.org"),
                                         .serviceName = QStringLiteral("Forms")});
    // The row is built here, after the report settings are in place, instead of using the window's
    // own, so the tooltip is made with the case's values.
    const ChromeRow chrome(shell.engine(), shell.app->content());
    EXPECT_EQ(chrome.wideParts().help->toolTip(), c.tip) << c.endpoint;
  }
}

TEST(ChromeRow, PanelButtonsRaiseTheirFlagsAndRetryStartsAudio) {
  const SheetKind sheets[] = {SheetKind::Library, SheetKind::Midi, SheetKind::Link,
                              SheetKind::Feedback};
  for (SheetKind sheet : sheets) {
    // Plain dialogs stand in for the four sheets, since the test is about the flags and not the
    // contents. They have to be registered before the first click opens one.
    registerSheet(sheet, [](EngineModel&, QWidget* parent) { return new QDialog(parent); });
  }
  ChromeRig rig;
  const auto& wide = rig.chrome().wideParts();
  QTest::mouseClick(wide.midi, Qt::LeftButton);
  QTest::mouseClick(wide.link, Qt::LeftButton);
  EXPECT_TRUE(rig.engine().showingMidi());
  EXPECT_TRUE(rig.engine().showingLink());
  QTest::mouseClick(rig.chrome().compactParts().library, Qt::LeftButton);
  EXPECT_TRUE(rig.engine().showingLibrary());
  EXPECT_TRUE(called(*rig.bridge, "library shown"));
  QTest::mouseClick(wide.help, Qt::LeftButton);
  EXPECT_TRUE(rig.engine().showingFeedback());
  // Opening the feedback sheet lowers the library flag raised just before.
  EXPECT_FALSE(rig.engine().showingLibrary());

  rig.restartAudio(false);
  ASSERT_FALSE(rig.engine().running());
  rig.bridge->startResult = true;
  // The failed start above has filled the list already, so it is cleared to make sure the timecode
  // call comes from the Retry click.
  rig.bridge->calls.clear();
  QTest::mouseClick(wide.retry, Qt::LeftButton);
  EXPECT_TRUE(rig.engine().running());
  EXPECT_TRUE(called(*rig.bridge, "timecode off")) << "retry hands the timecode over";
  EXPECT_TRUE(wide.retry->isHidden());
  for (SheetKind sheet : sheets) registerSheet(sheet, nullptr);
}

TEST(ChromeRow, DeckCountStaysWithinOneToEight) {
  ChromeRig rig;
  const auto& parts = rig.chrome().wideParts();
  EXPECT_FALSE(rig.engine().userChoseDeckCount());
  // Ten clicks are more than the whole range, so the limit is reached from any starting count, and
  // the surplus clicks must change nothing.
  for (int i = 0; i < 10; ++i) QTest::mouseClick(parts.addDeck, Qt::LeftButton);
  EXPECT_EQ(rig.engine().visibleDecks(), 8);
  EXPECT_FALSE(parts.addDeck->isEnabled());
  EXPECT_TRUE(rig.engine().userChoseDeckCount());
  EXPECT_EQ(parts.deckCountValue->text(), "8");
  for (int i = 0; i < 10; ++i)
    QTest::mouseClick(rig.chrome().compactParts().removeDeck, Qt::LeftButton);
  EXPECT_EQ(rig.engine().visibleDecks(), 1);
  EXPECT_FALSE(parts.removeDeck->isEnabled());
  EXPECT_TRUE(parts.addDeck->isEnabled());
  // The label is a true minus sign, not the hyphen on the keyboard.
  EXPECT_EQ(parts.removeDeck->text(), QString::fromUtf8("−"));
  EXPECT_EQ(parts.deckCount->toolTip(),
            "How many deck cards the window shows. The engine still holds 16.");
}

TEST(ChromeRow, DeckCountIsLeftAloneWhileAnAutomaticSetHoldsTheDecks) {
  ChromeRig rig;
  const int64_t before = rig.engine().visibleDecks();
  // Set on the fake with no model refresh before the clicks, so the guard has to see the state at
  // the click itself.
  rig.bridge->run.active = true;
  QTest::mouseClick(rig.chrome().wideParts().addDeck, Qt::LeftButton);
  QTest::mouseClick(rig.chrome().wideParts().removeDeck, Qt::LeftButton);
  EXPECT_EQ(rig.engine().visibleDecks(), before);
  // The count alone proves little here: an add and a remove that both worked would also end where
  // they began. This flag would then be true, which is what tells the two apart.
  EXPECT_FALSE(rig.engine().userChoseDeckCount());
}

TEST(ChromeRow, DeckCountIsLeftAloneWhileARealAutomaticSetPlays) {
  DataHome data;
  TempDir media;
  const std::string tone = "sine=sample_rate=48000:duration=1:frequency=";
  // The two one-second tones are made with ffmpeg at run time; where that fails the test is
  // skipped and not counted as a failure.
  if (!makeLavfiFile(media / "a.wav", tone + "440") ||
      !makeLavfiFile(media / "b.wav", tone + "660")) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  AppRigBase base;
  platform::VirtualAudioBackend* backend = nullptr;
  auto owned = realBridge(steppedDevice(), backend);
  // Kept before ownership moves into the app. It is valid for as long as the app lives, which is
  // to the end of the test.
  DesktopEngineModelBridge* bridge = owned.get();
  App app(std::move(owned), base.settings, base.clock());
  app.window().resize(1000, 700);
  app.window().show();
  ASSERT_TRUE(app.engine().running());
  TimelineStore& store = app.engine().timeline();
  store.updateDocument([&](SetDocumentModel& set) {
    set.durationSeconds = 1.0;
    set.playbackMode = SetDocumentModel::Mode::automatic;
    const auto path = [&](const char* name) {
      return QString::fromStdString((media / name).string());
    };
    const SetDocumentModel::Media a(path("a.wav"), "A", 1.0, 0, SetDocumentModel::Kind::audio);
    const SetDocumentModel::Media b(path("b.wav"), "B", 1.0, 0, SetDocumentModel::Kind::audio);
    // Lanes and media are filled in first because the clips below refer to both by id.
    set.lanes = {SetDocumentModel::Lane("Audio 1", SetDocumentModel::Kind::audio),
                 SetDocumentModel::Lane("Audio 2", SetDocumentModel::Kind::audio)};
    set.media = {a, b};
    set.clips = {SetDocumentModel::Clip(a.id, set.lanes[0].id, 0, 0, 0.5),
                 SetDocumentModel::Clip(b.id, set.lanes[1].id, 1, 0, 0.5)};
  });
  store.startAutomaticPlayback(2, false);
  // Without a set really playing, the guard under test would never be reached.
  ASSERT_TRUE(bridge->nativeSetActive()) << store.status().toStdString();
  const int64_t before = app.engine().visibleDecks();
  const auto& parts = app.content().chromeRow()->wideParts();
  QTest::mouseClick(parts.addDeck, Qt::LeftButton);
  QTest::mouseClick(parts.removeDeck, Qt::LeftButton);
  EXPECT_EQ(app.engine().visibleDecks(), before);
  // As with the fake, this flag catches an add and a remove that cancel each other out in the
  // count.
  EXPECT_FALSE(app.engine().userChoseDeckCount());
  store.takeOver();
  app.window().close();
}

TEST(ChromeRow, TimecodeDeckFollowsALoweredCount) {
  ChromeRig rig;
  // Decks are numbered from 0 here, so 3 is the fourth deck. It is the last one visible until the
  // count falls to 3, and the timecode must then move to index 2.
  rig.bridge->focusDeck = 3;
  rig.refreshModel();
  rig.app->content().windowSettings().setDvsOn(true);
  Access::setVisibleDecks(rig.engine(), 4);
  // Earlier steps may have sent timecode calls too; clearing makes the one found below the result
  // of the click.
  rig.bridge->calls.clear();
  QTest::mouseClick(rig.chrome().wideParts().removeDeck, Qt::LeftButton);
  EXPECT_EQ(rig.engine().visibleDecks(), 3);
  EXPECT_TRUE(called(*rig.bridge, "timecode deck 2"));
}

TEST(ChromeRow, LayoutPickersShowByArrangementWithOppositeTimeSenses) {
  ChromeRig rig;
  WindowSettings& settings = rig.app->content().windowSettings();
  const auto& parts = rig.chrome().wideParts();
  EXPECT_FALSE(parts.layout->isHidden());
  // The grid layout uses none of these four pickers, so all of them start hidden.
  for (QWidget* picker :
       {static_cast<QWidget*>(parts.rowsTime), static_cast<QWidget*>(parts.rowsControls),
        static_cast<QWidget*>(parts.columnsTime), static_cast<QWidget*>(parts.columnsControls)}) {
    EXPECT_TRUE(picker->isHidden());
  }
  QTest::mouseClick(parts.layout->segment(1), Qt::LeftButton);
  EXPECT_EQ(settings.arrangement(), DeckArrangement::Rows);
  EXPECT_FALSE(parts.rowsTime->isHidden());
  EXPECT_TRUE(parts.columnsTime->isHidden());
  // The first segment stands for opposite values in the two layouts: in rows it is the left arrow
  // and turns growsRight off, in columns it is the up arrow and means growsUp is on. Sharing one
  // index rule between the pickers would reverse one of them.
  QTest::mouseClick(parts.rowsTime->segment(0), Qt::LeftButton);  // "←"
  EXPECT_FALSE(settings.horizontalGrowsRight());
  QTest::mouseClick(parts.rowsControls->segment(0), Qt::LeftButton);  // "Left"
  EXPECT_TRUE(settings.chromeAtStart());

  QTest::mouseClick(parts.layout->segment(2), Qt::LeftButton);
  EXPECT_FALSE(parts.columnsTime->isHidden());
  EXPECT_EQ(parts.columnsTime->segment(0)->text(), QString::fromUtf8("↑"));
  EXPECT_EQ(parts.columnsTime->current(), 0) << "time grows up by default";
  QTest::mouseClick(parts.columnsTime->segment(1), Qt::LeftButton);  // "↓"
  EXPECT_FALSE(settings.verticalGrowsUp());
  // Both layouts share one stored controls side: "Left", chosen in rows above, reads as the first
  // segment here as well.
  EXPECT_EQ(parts.columnsControls->current(), 0) << "Top: the stored controls side";

  QTest::mouseClick(parts.layout->segment(0), Qt::LeftButton);
  EXPECT_TRUE(parts.columnsTime->isHidden());
  EXPECT_FALSE(settings.horizontalGrowsRight()) << "stored values stay";
  EXPECT_FALSE(settings.verticalGrowsUp());
  EXPECT_TRUE(settings.chromeAtStart());
}

// Separators become "-", so one list comparison checks the grouping as well as the items. With
// visibleOnly off, hidden items are listed too.
QStringList actionTexts(QMenu* menu, bool visibleOnly = true) {
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (visibleOnly && !action->isVisible()) continue;
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  return texts;
}

// Returns the first item with exactly this text, hidden ones included, or null when there is none.
QAction* action(QMenu* menu, const QString& text) {
  for (QAction* item : menu->actions()) {
    if (item->text() == text) return item;
  }
  return nullptr;
}

TEST(ChromeRow, ViewMenuItemsFollowTheArrangementAndDevice) {
  ChromeRig rig;
  WindowSettings& settings = rig.app->content().windowSettings();
  // Rounded to two decimals in the menu, so 3.456 is expected as 3.46.
  Access::setWorstMillis(rig.engine(), 3.456);
  QMenu* menu = rig.chrome().viewMenu();
  const QString route = routeSummary(rig.engine().device(), rig.engine().visibleDecks());
  const QString diagnostics = QString::fromUtf8("Worst callback 3.46 ms · 0 MB");
  EXPECT_EQ(actionTexts(menu), QStringList({"Layout", "Controls at start", "-", "Beat FX rack",
                                            "Set replay strip", "DVS", "-", route, diagnostics}));
  // Nine entries are visible in the grid layout; the other two are the time direction items, which
  // exist but stay hidden.
  EXPECT_EQ(actionTexts(menu, false).size(), 11);
  EXPECT_FALSE(action(menu, "DVS")->isEnabled()) << "the fake device is not duplex";

  settings.setArrangement(DeckArrangement::Rows);
  // The menu is asked for again after a change of layout, so the checks see its items as they are
  // now.
  menu = rig.chrome().viewMenu();
  EXPECT_TRUE(action(menu, "Time grows right")->isVisible());
  EXPECT_FALSE(action(menu, "Time grows up")->isVisible());
  // The item was on, so triggering it turns the setting off; the checks read the setting and not
  // the tick in the menu.
  action(menu, "Time grows right")->trigger();
  EXPECT_FALSE(settings.horizontalGrowsRight());
  action(menu, "Beat FX rack")->trigger();
  EXPECT_FALSE(settings.showFx());
  QMenu* layout = action(menu, "Layout")->menu();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(actionTexts(layout), QStringList({"Grid", "Rows", "Columns"}));
  layout->actions()[2]->trigger();
  EXPECT_EQ(settings.arrangement(), DeckArrangement::Columns);
  menu = rig.chrome().viewMenu();
  EXPECT_TRUE(action(menu, "Time grows up")->isVisible());

  // The diagnostics line shows while audio is stopped too.
  rig.restartAudio(false);
  EXPECT_TRUE(actionTexts(rig.chrome().viewMenu()).contains(diagnostics));

  rig.bridge->device.duplex = true;
  rig.bridge->device.inputChannels = 12;
  settings.setDvsOn(true);
  // The changed device reaches the model through this restart. With duplex and inputs reported,
  // the DVS item becomes available and shows the setting made before it.
  rig.restartAudio(true);
  QAction* dvs = action(rig.chrome().viewMenu(), "DVS");
  EXPECT_TRUE(dvs->isEnabled());
  EXPECT_TRUE(dvs->isChecked());
  rig.bridge->calls.clear();
  dvs->trigger();
  EXPECT_FALSE(settings.dvsOn());
  EXPECT_TRUE(called(*rig.bridge, "timecode off"));
}

TEST(ChromeRow, FxChipOverTargetAudioAndEffectState) {
  const QColor mint = mintColour();
  const QColor cyan = cyanColour();
  struct Case {
    int64_t selected, target;
    bool running, available;
    const char* title;
    bool on;
    QColor text, outline;
  };
  const QColor dim = secondaryTextColour(QApplication::palette());
  // Targets count decks from 0, with -1 for the master and -2 for none. The selected target gives
  // the name: 2 reads D3. An effect target of -2 beside it means OFF, while a matching one means
  // ON. An unavailable effect is never ON, even when both values match, as in the last case.
  const Case cases[] = {
      {2, -2, true, true, "FX D3 · OFF", false, cyan, cyan},
      {-1, -1, true, true, "MASTER FX · ON", true, Qt::black, cyan},
      {0, 0, true, true, "FX D1 · ON", true, Qt::black, cyan},
      {-2, -2, true, true, "FX — · OFF", false, dim, Qt::transparent},
      {-2, -2, false, false, "FX — · UNAVAILABLE", false, dim, Qt::transparent},
      {1, 1, true, false, "FX D2 · UNAVAILABLE", false, cyan, cyan},
  };
  for (const Case& c : cases) {
    ChromeRig rig;
    if (!c.running) rig.restartAudio(false);
    // The arguments run target first and selected second, the reverse of the fields in Case.
    Access::setFx(rig.engine(), c.target, c.selected, c.available);
    rig.chrome().refresh();
    for (PillButton* chip : {rig.chrome().wideParts().fxChip, rig.chrome().compactParts().fxChip}) {
      EXPECT_EQ(chip->text(), QString::fromUtf8(c.title));
      EXPECT_EQ(chip->isChecked(), c.on) << c.title;
      // Only ON fills the chip, with black text on mint. Otherwise the chip keeps the normal
      // control colour and the text is cyan, or dim when no target is selected.
      EXPECT_EQ(chip->look().fill, c.on ? mint : controlBackgroundColour(chip->palette()))
          << c.title;
      EXPECT_EQ(chip->look().text, c.text) << c.title;
      EXPECT_EQ(chip->look().outline, c.outline) << c.title;
      EXPECT_EQ(chip->objectName(), "fxStatus");
      EXPECT_EQ(chip->accessibleName(), rig.engine().fxTargetLabel() + QString::fromUtf8(" FX · ") +
                                            rig.engine().fxStatusText());
      EXPECT_TRUE(chip->toolTip().endsWith(
          "Click to show or hide the FX rack; this does not toggle the effect. Master FX "
          "processes the master bus, not each isolated mixer output."));
    }
  }
  ChromeRig rig;
  // Cleared before the two clicks, so an empty list afterwards shows that showing and hiding the
  // rack sends nothing to the engine.
  rig.bridge->calls.clear();
  QTest::mouseClick(rig.chrome().wideParts().fxChip, Qt::LeftButton);
  EXPECT_FALSE(rig.app->content().windowSettings().showFx());
  QTest::mouseClick(rig.chrome().compactParts().fxChip, Qt::LeftButton);
  EXPECT_TRUE(rig.app->content().windowSettings().showFx());
  EXPECT_TRUE(rig.bridge->calls.empty()) << "the chip leaves the effect alone";
}

TEST(ChromeRow, RecChipTogglesTheReplayStrip) {
  ChromeRig rig;
  PillButton* rec = rig.chrome().wideParts().recChip;
  EXPECT_FALSE(rec->isChecked());
  QTest::mouseClick(rec, Qt::LeftButton);
  EXPECT_TRUE(rig.app->content().windowSettings().showRec());
  // The click has to change the stored setting and the chip's own look together.
  EXPECT_TRUE(rec->isChecked());
  EXPECT_EQ(rec->look().fill, mintColour());
  EXPECT_TRUE(rec->toolTip().startsWith("Set replay under the decks."));
}

TEST(ChromeRow, DvsChipShowsTheFocusDeckAndFastPlatter) {
  struct Case {
    bool duplex, dvsOn;
    double rpm;
    const char* title;
    bool on;
  };
  // The number after DVS is the focus deck counted from 1. The speed is added at 45 rpm and left
  // out at 33 1/3. Without a duplex device the chip is disabled and plain, even when the setting
  // is on.
  const Case cases[] = {
      {true, true, 45, "DVS 1 · 45", true},
      {true, true, 100.0 / 3.0, "DVS 1", true},
      {true, false, 45, "DVS", false},
      {false, true, 45, "DVS", false},
  };
  for (const Case& c : cases) {
    ChromeRig rig;
    rig.bridge->device.duplex = c.duplex;
    rig.bridge->device.inputChannels = c.duplex ? 12 : 0;
    rig.bridge->rpm = c.rpm;
    rig.app->content().windowSettings().setDvsOn(c.dvsOn);
    // Device, speed and setting are all in place before this refresh, so the chip is read once
    // with the complete case applied.
    rig.refreshModel();
    PillButton* dvs = rig.chrome().wideParts().dvsChip;
    EXPECT_EQ(dvs->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(dvs->isChecked(), c.on) << c.title;
    EXPECT_EQ(dvs->isEnabled(), c.duplex) << c.title;
    EXPECT_EQ(dvs->toolTip().startsWith("Relative platter"), c.duplex);
    EXPECT_EQ(dvs->toolTip().startsWith("Needs mixer inputs"), !c.duplex);
  }
}

TEST(ChromeRow, DvsChipClickAndDeckMenuHandTheTimecodeOver) {
  ChromeRig rig;
  rig.bridge->device.duplex = true;
  rig.bridge->device.inputChannels = 12;
  rig.refreshModel();
  // The deck menu offers the visible decks only, so three are expected below.
  Access::setVisibleDecks(rig.engine(), 3);
  WindowSettings& settings = rig.app->content().windowSettings();
  QTest::mouseClick(rig.chrome().wideParts().dvsChip, Qt::LeftButton);
  EXPECT_TRUE(settings.dvsOn());
  EXPECT_TRUE(called(*rig.bridge, "timecode on"));

  QMenu* decks = rig.chrome().dvsDeckMenu();
  EXPECT_EQ(actionTexts(decks), QStringList({"Deck 1", "Deck 2", "Deck 3"}));
  // Turned off again to show that picking a deck also switches DVS back on, not just moves the
  // focus.
  settings.setDvsOn(false);
  rig.bridge->calls.clear();
  // The third item is deck index 2, so the calls say 2 while the chip says "DVS 3".
  decks->actions()[2]->trigger();
  EXPECT_EQ(rig.engine().midiFocusDeck(), 2);
  EXPECT_TRUE(settings.dvsOn());
  EXPECT_TRUE(called(*rig.bridge, "midiFocus 2"));
  EXPECT_TRUE(called(*rig.bridge, "timecode deck 2"));
  EXPECT_TRUE(called(*rig.bridge, "timecode on"));
  EXPECT_EQ(rig.chrome().wideParts().dvsChip->text(), "DVS 3");
}

TEST(ChromeRow, QuantiseAsksTheEngineAndTheChipFollowsTheRefresh) {
  ChromeRig rig;
  QTest::mouseClick(rig.chrome().wideParts().quantiseChip, Qt::LeftButton);
  EXPECT_TRUE(called(*rig.bridge, "quantise on"));
  // A click is only a request. The chip stays as it was until a snapshot from the engine confirms
  // the change, so it never shows a state the engine has not reported.
  EXPECT_FALSE(rig.chrome().wideParts().quantiseChip->isChecked()) << "not before the refresh";
  rig.bridge->nextSnapshot.quantise = true;
  rig.refreshModel();
  EXPECT_TRUE(rig.chrome().wideParts().quantiseChip->isChecked());
  EXPECT_EQ(rig.chrome().compactParts().quantise->text(), QString::fromUtf8("Quantise ✓"));
  rig.bridge->calls.clear();
  // Quantise is reported as on by now, so the same kind of click has to ask for off.
  QTest::mouseClick(rig.chrome().compactParts().quantise, Qt::LeftButton);
  EXPECT_TRUE(called(*rig.bridge, "quantise off"));
}

TEST(ChromeRow, WorstCallbackMeterColoursOnTheRealBridge) {
  AppRigBase base;
  platform::VirtualAudioBackend* backend = nullptr;
  platform::VirtualAudioConfig config = steppedDevice(8);
  // At 48000 Hz a buffer of 480 frames lasts 10 ms, which puts the colour limits at a half and
  // three quarters of the buffer time.
  config.bufferFrames = 480;
  auto owned = realBridge(config, backend);
  App app(std::move(owned), base.settings, base.clock());
  app.window().resize(1000, 700);
  app.window().show();
  ASSERT_TRUE(app.engine().running());
  ChromeRow& chrome = *app.content().chromeRow();
  EXPECT_EQ(chrome.wideParts().routeLine->text(),
            QString::fromUtf8("Virtual audio device (no sound card) · 48000 Hz · 8 outputs · "
                              "decks 1–4"));
  const QColor dim = secondaryTextColour(chrome.palette());
  // Each pair sits on both sides of a limit: exactly 5.00 is still dim and 5.01 orange, exactly
  // 7.50 still orange and 7.51 red.
  const std::pair<double, QColor> cases[] = {
      {5.00, dim}, {5.01, orangeColour()}, {7.50, orangeColour()}, {7.51, redColour()}};
  for (const auto& [millis, colour] : cases) {
    Access::setWorstMillis(app.engine(), millis);
    EXPECT_EQ(chrome.wideParts().worstMeter->text(),
              QStringLiteral("worst 1s ") + QString::number(millis, 'f', 2) + "ms");
    EXPECT_EQ(textColour(chrome.wideParts().worstMeter), colour) << millis;
  }
  EXPECT_TRUE(chrome.wideParts().memoryMeter->text().endsWith(" MB loaded"));
  app.window().close();
}

TEST(ChromeRow, QuantiseAndFxReadBackFromTheRealEngine) {
  AppRigBase base;
  platform::VirtualAudioBackend* backend = nullptr;
  auto owned = realBridge(steppedDevice(), backend);
  App app(std::move(owned), base.settings, base.clock());
  app.window().resize(1000, 700);
  app.window().show();
  ASSERT_TRUE(app.engine().running());
  // The device runs only when stepped, so a request needs this round trip before the model shows
  // it: two buffers let the engine act, the clock moves on, and the tick reads the state back.
  const auto settle = [&] {
    ASSERT_EQ(backend->step(2), 2);
    base.now += 1.0;
    app.engine().frameTick();
  };
  settle();
  ChromeRow& chrome = *app.content().chromeRow();
  // Read from the engine instead of assumed, so the test holds for either default.
  const bool quantise = app.engine().quantise();
  QTest::mouseClick(chrome.wideParts().quantiseChip, Qt::LeftButton);
  settle();
  EXPECT_EQ(app.engine().quantise(), !quantise);
  EXPECT_EQ(chrome.wideParts().quantiseChip->isChecked(), !quantise);

  auto* strip = app.content().mixArea()->findChild<FxBarView*>();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->height(), FxBarView::kOffHeight);
  // Picking the second deck only selects it. The effect stays off and the strip keeps its low
  // height until the on/off button is clicked.
  QTest::mouseClick(strip->deckButtons().at(1), Qt::LeftButton);
  settle();
  EXPECT_EQ(app.engine().fxSelectedTarget(), 1);
  EXPECT_EQ(chrome.wideParts().fxChip->text(), QString::fromUtf8("FX D2 · OFF"));
  QTest::mouseClick(strip->onOffButton(), Qt::LeftButton);
  settle();
  // The target follows the selection once the effect is on, and the strip grows, its label changes
  // and the chip lights up from the same tick.
  EXPECT_EQ(app.engine().fxTarget(), 1);
  EXPECT_EQ(strip->statusLabel()->text(), QString::fromUtf8("DECK 2 FX · ON"));
  EXPECT_EQ(strip->height(), FxBarView::kOnHeight);
  EXPECT_TRUE(chrome.wideParts().fxChip->isChecked());
  saveWindowArtefact(app.window().grab().toImage(), "main-window-fx-on.png");
  // Switching off must bring back the low strip while deck 2 stays selected, as the label shows.
  QTest::mouseClick(strip->onOffButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(strip->height(), FxBarView::kOffHeight);
  EXPECT_EQ(strip->statusLabel()->text(), QString::fromUtf8("DECK 2 FX · OFF"));
  app.window().close();
}

}  // namespace
}  // namespace zel::test
