/*
 * Drives deck cards and the deck grid as shown widgets, finding controls by object name, clicking
 * them and reading back texts, tints and enabled states. Single cards run over a bridge that
 * records its calls as strings, so a click is checked by the command it sent. Grid tests publish
 * changed decks or settings through the engine and watch which cards render, move or disappear.
 * The end-to-end tests load a generated tone into the real bridge and advance clock and backend by
 * hand, because the cards show a new state only after the engine has republished its decks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/window/DeckCard.h"
#include "ZEL/window/DeckGrid.h"
#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/DirectionButton.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

// Matches the whole string anywhere in the list, so neither order nor repeats are checked. Clear
// the list first when a call must belong to one particular click.
bool called(const RecordingBridge& bridge, const std::string& call) {
  return std::find(bridge.calls.begin(), bridge.calls.end(), call) != bridge.calls.end();
}

// The type must match as well as the name: labels and sliders need an explicit T, since the
// default finds buttons only. The expectation prints the missing name before a caller can use the
// null result.
template <typename T = QAbstractButton>
T* control(const QWidget& card, const char* name) {
  T* found = card.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Ids count from zero, so the default id 2 appears as "DECK 3" on the card and as a trailing 2 in
// the recorded calls.
DeckModel loadedDeck(int64_t id = 2) {
  DeckModel deck = DeckModel::initial(id);
  deck.title = "Track";
  deck.state = DeckModel::State::Ready;
  deck.hasBeatgrid = true;
  deck.displayBpm = 128;
  return deck;
}

DeckCardInputs inputsFor(const DeckModel& deck, bool hasOutput = true) {
  DeckCardInputs inputs;
  inputs.deck = deck;
  inputs.hasOutput = hasOutput;
  inputs.outputLabel = "MASTER";
  return inputs;
}

// A card over the recording fake, shown offscreen.
struct CardRig : FakeApp {
  explicit CardRig(const DeckCardInputs& inputs) {
    // The engine runs before the card is built on it, and the calls are cleared last so that those
    // made while starting and showing do not count as the test's own.
    engine->start();
    card = std::make_unique<DeckCard>(*engine, inputs);
    card->resize(520, 560);
    card->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    bridge->calls.clear();
  }
  void click(const char* name) { control(*card, name)->click(); }
  // Being a member of the derived struct, the card is destroyed before the FakeApp base that holds
  // the engine it refers to.
  std::unique_ptr<DeckCard> card;
};

TEST(DeckCardControls, EnabledStatesFollowTheDeck) {
  const char* live[] = {"loop4", "reloop", "slip", "keylock", "keyUp", "jumpBack1", "stems"};
  struct Case {
    const char* name;
    DeckModel deck;
    bool hasOutput;
    bool load, play, live, sync;
  };
  DeckModel noGrid = loadedDeck();
  noGrid.hasBeatgrid = false;
  // After the deck come hasOutput and the expected load, play, live and sync states. Without an
  // output pair even a loaded deck has them all off, and a missing beat grid takes away only sync
  // and master.
  const Case cases[] = {
      {"empty with an output pair", DeckModel::initial(2), true, true, false, false, false},
      {"loaded without an output pair", loadedDeck(), false, false, false, false, false},
      {"loaded", loadedDeck(), true, true, true, true, true},
      {"no beat grid", noGrid, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    CardRig rig(inputsFor(c.deck, c.hasOutput));
    const DeckCard& card = *rig.card;
    EXPECT_EQ(control(card, "load")->isEnabled(), c.load) << c.name;
    EXPECT_EQ(control(card, "play")->isEnabled(), c.play) << c.name;
    EXPECT_EQ(control<QSlider>(card, "fader")->isEnabled(), c.live) << c.name;
    for (const char* name : live)
      EXPECT_EQ(control(card, name)->isEnabled(), c.live) << c.name << " " << name;
    EXPECT_EQ(control(card, "sync")->isEnabled(), c.sync) << c.name;
    EXPECT_EQ(control(card, "master")->isEnabled(), c.sync) << c.name;
    // No case sets loopAdjustIn or loopAdjustOut, so the nudge stays off even on a fully loaded
    // deck.
    EXPECT_FALSE(control(card, "nudgeDown")->isEnabled()) << "until IN or OUT";
    EXPECT_TRUE(control<QLabel>(card, "tempo")->isEnabled()) << c.name;
  }
  CardRig empty(inputsFor(DeckModel::initial(2)));
  EXPECT_EQ(control<QLabel>(*empty.card, "pitch")->text(), "");
  EXPECT_EQ(control<QLabel>(*empty.card, "tempo")->text(), "No beat grid");
  EXPECT_EQ(control<QLabel>(*empty.card, "output")->text(), "· MASTER");
}

// The tempo line shows what the deck plays: a synced deck follows the session
// tempo with its fader at zero.
TEST(DeckCardControls, TempoChangeIsTheDecksNotTheFaders) {
  struct Case {
    const char* name;
    bool sync, master;
    double userRate;
    const char* tempo;
    const char* pitch;
  };
  // The track is 120 BPM and the session 128, so a synced deck shows 128 / 120 = +6.7% whether its
  // fader rate is 1.0 or 0.95. The master and the free deck use their own rate: 120 * 1.05 = 126.0
  // and 120 * 0.96 = 115.2.
  const Case cases[] = {
      {"synced to 128", true, false, 1.0, "128.0 BPM", "+6.7%"},
      {"synced, fader moved", true, false, 0.95, "128.0 BPM", "+6.7%"},
      {"master", true, true, 1.05, "126.0 BPM", "+5.0%"},
      {"free", false, false, 0.96, "115.2 BPM", "-4.0%"},
  };
  for (const Case& c : cases) {
    // The bridge deck and the model below must carry the same values: deckTempo works out the BPM
    // from the first, and the card draws the second.
    BridgeDeck playing{};
    playing.state = BridgeDeckStatePlaying;
    playing.hasBeatgrid = true;
    playing.bpm = 120;
    playing.userRate = c.userRate;
    playing.syncEnabled = c.sync;
    playing.isSyncMaster = c.master;
    DeckModel deck = loadedDeck();
    deck.state = DeckModel::State::Playing;
    deck.bpm = 120;
    deck.userRate = c.userRate;
    deck.syncEnabled = c.sync;
    deck.isSyncMaster = c.master;
    deck.displayBpm = deckTempo(playing, 128, std::nullopt).displayBpm;
    CardRig rig(inputsFor(deck));
    EXPECT_EQ(control<QLabel>(*rig.card, "tempo")->text(), c.tempo) << c.name;
    EXPECT_EQ(control<QLabel>(*rig.card, "pitch")->text(), c.pitch) << c.name;
  }
}

TEST(DeckCardControls, ActionsFocusTheDeckExceptTheNudgesAndLoad) {
  DeckModel deck = loadedDeck();
  // Adjusting the loop start enables the nudge buttons, which would otherwise ignore the click.
  deck.loopAdjustIn = true;
  // Six is the top of the key range here, so keyUp sends 6 again. The card's deck is not updated
  // between clicks, which is why keyDown sends 5 even after keyMiddle has sent 0.
  deck.keyShift = 6;
  CardRig rig(inputsFor(deck));
  struct Case {
    const char* button;
    std::string call;
    bool focuses;
  };
  const Case cases[] = {
      {"loopIn", "loopIn 2", true},
      {"nudgeDown", "nudge -0.500000 2", false},
      {"nudgeUp", "nudge 0.500000 2", false},
      {"loop8", "beatLoop 8.000000 2", true},
      {"keyUp", "keyShift 6 2", true},
      {"keyMiddle", "keyShift 0 2", true},
      {"keyDown", "keyShift 5 2", true},
      {"jumpBack", "beatJump -16.000000 2", true},
      {"sync", "sync on 2", true},
      {"master", "master on 2", true},
      {"load", "", false},
  };
  // Returning no file acts like a cancelled dialog, so the Load click ends at once and needs no
  // bridge call.
  rig.engine->setFileChooser([](const QString&) { return std::nullopt; });
  for (const Case& c : cases) {
    rig.bridge->calls.clear();
    rig.click(c.button);
    if (!c.call.empty()) {
      EXPECT_TRUE(called(*rig.bridge, c.call)) << c.button;
    }
    EXPECT_EQ(called(*rig.bridge, "midiFocus 2"), c.focuses) << c.button;
  }
  EXPECT_EQ(control(*rig.card, "keyMiddle")->text(), "KEY +6");
  EXPECT_EQ(control(*rig.card, "keyMiddle")->property("tint"), "orange");
}

TEST(DeckCardControls, SyncAndMasterSendTheOppositeOfTheSnapshot) {
  CardRig rig(inputsFor(loadedDeck()));
  BridgeSnapshot snapshot{};
  // The card was given a deck with sync and master off, while the engine's snapshot has both on.
  // Sending "off" therefore proves that the buttons toggle from the snapshot and not from what the
  // card was handed.
  snapshot.decks[2].syncEnabled = true;
  snapshot.decks[2].isSyncMaster = true;
  EngineModelTestAccess::setSnapshot(*rig.engine, snapshot);
  rig.click("sync");
  rig.click("master");
  EXPECT_TRUE(called(*rig.bridge, "sync off 2"));
  EXPECT_TRUE(called(*rig.bridge, "master off 2"));
}

TEST(DeckCardControls, StemsAndTints) {
  DeckModel deck = loadedDeck();
  deck.stemProgress = 0.29;
  CardRig running(inputsFor(deck));
  EXPECT_EQ(control(*running.card, "stems")->text(), "STEMS 28%");
  deck.stemProgress = -1;
  deck.stemsAvailable = deck.stemsEnabled = true;
  // Gain index 2 belongs to the VOX button, so only that one and the overall stems button turn
  // orange, while BASS keeps an empty tint.
  deck.stemGains[2] = 0.2;
  CardRig dropped(inputsFor(deck));
  EXPECT_EQ(control(*dropped.card, "stems")->property("tint"), "orange");
  EXPECT_EQ(control(*dropped.card, "VOX")->property("tint"), "orange");
  EXPECT_EQ(control(*dropped.card, "BASS")->property("tint"), "");
  EXPECT_TRUE(control(*dropped.card, "VOX")->isEnabled());
  EXPECT_EQ(control(*dropped.card, "VOX")->toolTip().left(16), "STEMS splits thi");
  EXPECT_EQ(control(*dropped.card, "keylock")->toolTip().left(13), "Master Tempo.");
  EXPECT_EQ(control(*dropped.card, "loop4")->toolTip().left(12), "Loop in, out");
}

TEST(DeckCardLayout, HeaderBadgesBorderAndFxBadge) {
  DeckModel deck = loadedDeck();
  deck.isSyncMaster = deck.syncEnabled = true;
  DeckCardInputs inputs = inputsFor(deck);
  inputs.fxState = DeckModelFxState::Off;
  deck.midiPlayers = {"CDJ 1"};
  // The inputs hold their own copy of the deck, taken before the player was added, so it has to be
  // assigned again.
  inputs.deck = deck;
  CardRig rig(inputs);
  const DeckCard& card = *rig.card;
  EXPECT_EQ(control(card, "deckButton")->text(), "DECK 3");
  EXPECT_EQ(control<DeckTextLabel>(card, "state")->text(), "READY");
  const auto* fx = card.findChild<QWidget*>("fxBadge");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->toolTip(), "This deck is selected for Beat FX. The effect is currently off.");
  EXPECT_EQ(fx->accessibleName(), "Deck 3, selected Beat FX target, off");
  bool playerShown = false;
  for (const QWidget* child : card.findChildren<QWidget*>()) {
    playerShown |= child->toolTip() == "This player is driving Deck 3.";
  }
  EXPECT_TRUE(playerShown);
  const QImage image = rig.card->grab().toImage();
  // Samples the second pixel row at mid-width, where the border runs. The loose bounds on red and
  // blue accept an orange without fixing its exact shade.
  const QColor border = image.pixelColor(image.width() / 2, 1);
  EXPECT_GT(border.red(), 200) << "orange border for the master";
  EXPECT_LT(border.blue(), 80);
}

TEST(DeckCardLayout, ZoomStopsAtTheTrackAndFollowsTheLinkedSpan) {
  DeckModel deck = loadedDeck(0);
  CardRig rig(inputsFor(deck));
  BridgeSnapshot snapshot{};
  // 90 * 48000 frames at the 48000 Hz set below make a 90 s track, which is where zooming out must
  // stop: 64 would double to 128 but ends at 90, shown as 1:30.
  snapshot.decks[0].lengthFrames = 90 * 48000;
  EngineModelTestAccess::setSnapshot(*rig.engine, snapshot);
  EngineModelTestAccess::setSourceSampleRate(*rig.engine, 0, 48000);
  auto* zoomOut = control(*rig.card, "zoomOut");
  auto* zoomIn = control(*rig.card, "zoomIn");
  rig.card->setSecondsAcross(64);
  zoomOut->click();
  EXPECT_EQ(rig.card->secondsAcross(), 90);
  EXPECT_FALSE(zoomOut->isEnabled());
  EXPECT_EQ(control<QLabel>(*rig.card, "span")->text(), "1:30");
  EXPECT_EQ(rig.engine->deckSecondsAcross(0), 90) << "every change reaches the model";
  rig.card->setSecondsAcross(1.5);
  zoomIn->click();
  EXPECT_EQ(rig.card->secondsAcross(), 1);
  EXPECT_FALSE(zoomIn->isEnabled());
  EXPECT_FALSE(called(*rig.bridge, "midiFocus 0")) << "zoom does not focus";

  EngineModelTestAccess::setLinkedSeconds(*rig.engine, 32);
  DeckCardInputs linked = rig.card->inputs();
  // The linked span of 32 s is set in the engine first. The card must take it over from its own 1
  // s when it receives inputs with a changed epoch.
  linked.linkedWaveformEpoch = 1;
  rig.card->setInputs(linked);
  EXPECT_EQ(rig.card->secondsAcross(), 32);
}

TEST(DeckCardLayout, APublishThatChangesNothingShownRepaintsNoCard) {
  FakeApp app;
  app.engine->start();
  WindowSettings settings(app.settings);
  DeckGrid grid(*app.engine, settings);
  grid.resize(1200, 800);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  // Lets layout and the first paints finish, so that the counts taken next are a steady baseline.
  for (int settle = 0; settle < 5; ++settle) QCoreApplication::processEvents();
  std::vector<int64_t> renders, paints;
  for (int64_t deck = 0; deck < 4; ++deck) {
    renders.push_back(grid.card(deck)->renderCount());
    paints.push_back(grid.card(deck)->paintCount());
  }
  emit app.engine->decksChanged();
  // Gives a repaint that was merely scheduled the chance to run before the counts are compared.
  QCoreApplication::processEvents();
  for (int64_t deck = 0; deck < 4; ++deck) {
    EXPECT_EQ(grid.card(deck)->renderCount(), renders[size_t(deck)]) << deck;
    EXPECT_EQ(grid.card(deck)->paintCount(), paints[size_t(deck)]) << deck;
  }
  std::vector<DeckModel> decks = app.engine->decks();
  decks[1].title = "Changed";
  EngineModelTestAccess::setDecks(*app.engine, decks);
  emit app.engine->decksChanged();
  // No events are processed after the signal, so the card has to render while the signal is being
  // delivered, and exactly once.
  EXPECT_EQ(grid.card(1)->renderCount(), renders[1] + 1);
  EXPECT_EQ(grid.card(0)->renderCount(), renders[0]);
}

TEST(DeckGridView, CardsFollowTheShapeAndALeavingCardStartsAfresh) {
  FakeApp app;
  app.engine->start();
  WindowSettings settings(app.settings);
  DeckGrid grid(*app.engine, settings);
  grid.resize(1600, 900);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  EXPECT_EQ(grid.shape(), (DeckGridShape{2, 2}));
  // With 16 px margins and a 14 px gap, each cell is (1600 - 32 - 14) / 2 = 777 wide and (900 - 32
  // - 14) / 2 = 427 high.
  EXPECT_EQ(grid.card(3)->geometry().topLeft(), QPoint(16 + 777 + 14, 16 + 427 + 14));
  grid.card(3)->setSecondsAcross(32);
  // Showing three decks removes the fourth card. The one created on return starts at 8 seconds,
  // not at the 32 set on its predecessor.
  EngineModelTestAccess::setVisibleDecks(*app.engine, 3);
  EXPECT_EQ(grid.card(3), nullptr);
  EngineModelTestAccess::setVisibleDecks(*app.engine, 4);
  EXPECT_EQ(grid.card(3)->secondsAcross(), 8);

  for (const auto arrangement :
       {DeckArrangement::Grid, DeckArrangement::Rows, DeckArrangement::Columns}) {
    settings.setArrangement(arrangement);
    QCoreApplication::processEvents();
    QDir().mkpath(ZEL_ARTEFACTS_DIR);
    grid.grab().save(
        QStringLiteral(ZEL_ARTEFACTS_DIR "/deck-grid-%1.png").arg(rawValue(arrangement)));
    // The grid arrangement reports a default chrome size, whereas rows and columns need a real
    // height shared by their cards.
    if (arrangement == DeckArrangement::Grid) {
      EXPECT_EQ(grid.equalChrome(), ChromeSize{});
    } else {
      EXPECT_GT(grid.equalChrome().height, 0) << rawValue(arrangement).toStdString();
    }
  }
}

TEST(DeckGridView, RowsScaleTheChromeColumnIntoAShortRow) {
  FakeApp app;
  app.engine->start();
  WindowSettings settings(app.settings);
  settings.setArrangement(DeckArrangement::Rows);
  DeckGrid grid(*app.engine, settings);
  grid.resize(1400, 1000);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  QCoreApplication::processEvents();
  DeckCard* card = grid.card(0);
  const double scale = card->chromeScale();
  EXPECT_LT(scale, 1.0) << "four rows in 1000 points";
  // The shared width is clamped before it is scaled: 400 at a scale of 0.8 would give 340 * 0.8 =
  // 272. The tolerance of one pixel covers rounding.
  EXPECT_NEAR(card->chromeSlot()->width(),
              std::clamp(grid.equalChrome().width, 200.0, 340.0) * scale, 1.0);
  // A click in the scaled column still reaches its button.
  ASSERT_NE(card->chromeColumn(), nullptr);
  auto* load = control(*card->chromeColumn(), "load");
  ASSERT_NE(load, nullptr);
  QGraphicsView* slot = card->chromeSlot();
  // The button's centre is first mapped to the column's own window, whose coordinates serve as
  // scene coordinates, and mapFromScene then applies the view's scale. The click goes to the
  // viewport, because that is the widget receiving a graphics view's mouse events.
  const QPointF inColumn = load->mapTo(load->window(), load->rect().center());
  const QPoint inSlot = slot->mapFromScene(inColumn);
  int opened = 0;
  app.engine->setFileChooser([&](const QString&) {
    ++opened;
    return std::optional<QString>();
  });
  QTest::mouseClick(slot->viewport(), Qt::LeftButton, {}, inSlot);
  EXPECT_EQ(opened, 1);
}

// The grid over the real bridge with `file` loaded on deck 1 through its card.
struct LoadedGrid {
  explicit LoadedGrid(const std::filesystem::path& file) {
    engine.start();
    engine.setFileChooser(
        [file](const QString&) { return std::optional(QString::fromStdString(file.string())); });
    grid.resize(1200, 800);
    grid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    control(*grid.card(0), "load")->click();
    // Each round steps the audio, polls the engine and sleeps 2 ms, so a load that never completes
    // ends the wait after 2000 rounds, at least 4 s, instead of hanging the test.
    for (int frame = 0; frame < 2000 && engine.anyPendingLoads(); ++frame) {
      app.backend->step();
      engine.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    refresh();
  }
  // Stops the engine while the grid and the app still exist, as members are destroyed only after
  // this body.
  ~LoadedGrid() { engine.stop(); }
  // Past the refresh interval of media time: the decks are republished.
  void refresh() {
    app.now += 0.15;
    app.backend->step();
    engine.frameTick();
  }
  // The order matters: engine and settings are taken from the app, and the grid is built on both.
  // Destruction runs in reverse, so the grid goes first.
  RealApp app;
  EngineModel& engine = *app.engine;
  WindowSettings settings{app.settings};
  DeckGrid grid{engine, settings};
};

TEST(DeckCardEndToEnd, PlayOnALoadedCardAndOnAnEmptyOne) {
  // Declared before the loaded grid, so the folder with the tone outlives the engine that opened
  // it.
  TempDir media;
  const auto file = media / "tone.wav";
  if (!makeSineFile(file, 2.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  LoadedGrid loaded(file);
  RealApp& app = loaded.app;
  EngineModel& engine = loaded.engine;
  DeckGrid& grid = loaded.grid;
  ASSERT_EQ(engine.decks()[0].state, DeckModel::State::Ready);
  control(*grid.card(0), "play")->click();
  app.backend->step(2);
  app.now += 0.15;  // within 0.1 s of media time the refresh republishes the decks
  engine.frameTick();
  EXPECT_EQ(control<DeckTextLabel>(*grid.card(0), "state")->text(), "PLAYING");
  EXPECT_EQ(control(*grid.card(0), "play")->text(), "Pause");

  control(*grid.card(1), "play")->click();
  EXPECT_FALSE(control(*grid.card(1), "play")->isEnabled()) << "an empty deck cannot play";
  // The click above does nothing on a disabled button, so the engine is asked directly in order to
  // reach the error text.
  engine.togglePlay(1);
  EXPECT_EQ(control<DeckTextLabel>(*grid.card(1), "error")->text(),
            "Load a track before starting this deck.");
}

// A deck that played to its end stops there; Play then says why nothing
// starts instead of starting and stopping unheard.
TEST(DeckCardEndToEnd, PlayAtTheTracksEndSaysSo) {
  TempDir media;
  const auto file = media / "short.wav";
  if (!makeSineFile(file, 0.3)) GTEST_SKIP() << "ffmpeg could not make test media";
  LoadedGrid loaded(file);
  DeckCard& card = *loaded.grid.card(0);
  ASSERT_EQ(loaded.engine.decks()[0].state, DeckModel::State::Ready);
  control(card, "play")->click();
  // Bound once and read again after every refresh, so it has to follow the engine's current
  // snapshot.
  const BridgeDeck& shown = loaded.engine.snapshot().decks[0];
  for (int tick = 0; tick < 200; ++tick) {
    loaded.refresh();
    // A playhead above zero rules out the moment before playback has begun, when the deck is not
    // playing either. The 200 rounds move the clock by 30 s, ample for a 0.3 s tone.
    if (shown.state != BridgeDeckStatePlaying && shown.playhead > 0) break;
  }
  ASSERT_NE(shown.state, BridgeDeckStatePlaying) << "the deck stops at its end";
  // The last frame has index lengthFrames - 1, so the playhead must have reached at least that.
  ASSERT_GE(shown.playhead, double(shown.lengthFrames - 1));
  EXPECT_FALSE(control<DeckTextLabel>(card, "error")->isVisible());

  control(card, "play")->click();
  loaded.refresh();
  EXPECT_TRUE(control<DeckTextLabel>(card, "error")->isVisible());
  EXPECT_EQ(control<DeckTextLabel>(card, "error")->text(),
            "The track has ended. Press CUE or jump back to play it again.");
  EXPECT_NE(control<DeckTextLabel>(card, "state")->text(), "PLAYING");
}

}  // namespace
}  // namespace zel::test
