/*
 * Drives EngineModel through scripted bridge results and hand-edited snapshots, then checks what
 * it publishes and which change signals it sends. Two paths are covered: poll() takes finished
 * loads, deck swaps and stem results from the bridge, while refreshPublishedState() copies the
 * latest snapshot into the deck, device and effect values. The refresh tests publish a baseline
 * before attaching a signal spy, so the counts cover only later changes. Deck numbers are
 * zero-based, so deck 1 carries the title "Deck 2". The last test runs the same model on the real
 * bridge, with a virtual device stepped by hand.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ZEL/AppRig.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;

// The sample rate is fixed, and leaving out the error gives a failed result without a reason,
// which the model has to word itself.
BridgeLoadResult finished(int64_t deck, int64_t trackId, bool ok, const std::string& path,
                          const std::string& error = {}) {
  BridgeLoadResult result;
  result.deck = deck;
  result.trackId = trackId;
  result.ok = ok;
  result.path = path;
  result.error = error;
  result.sampleRate = 44100;
  return result;
}

// Results are matched to pending entries by track id, not by arrival order: with 0 and 7 pending,
// a result for 7 removes that entry and leaves one. The title comes from the entry when it has
// one, otherwise from the file name without its last suffix, so Track.One.wav gives "Track.One".
// When both results arrive in one poll, the one handled last sets the title.
TEST(EngineModelPoll, FinishedLoadsTakeTheirPendingEntries) {
  struct Case {
    const char* what;
    std::vector<EngineModel::PendingLoad> pending;
    bool libraryShown;
    std::vector<BridgeLoadResult> results;
    QString title;
    std::optional<QString> error;
    size_t pendingLeft;
    bool libraryStillShown;
    // Set in just one row, a failed load with the library open; there the library stays open and
    // shows the same text as the deck's error.
    std::optional<QString> browseStatus;
  };
  const Case cases[] = {
      {"reverse order, library track first",
       {{0, std::nullopt}, {7, QStringLiteral("Seven")}},
       false,
       {finished(1, 7, true, "/music/seven.mp3")},
       "Seven",
       std::nullopt,
       1,
       false,
       std::nullopt},
      {"reverse order, both",
       {{0, std::nullopt}, {7, QStringLiteral("Seven")}},
       false,
       {finished(1, 7, true, "/music/seven.mp3"), finished(1, 0, true, "/music/Intro Edit.mp3")},
       "Intro Edit",
       std::nullopt,
       0,
       false,
       std::nullopt},
      {"no pending entry",
       {},
       false,
       {finished(1, 0, true, "/a/b/Track.One.wav")},
       "Track.One",
       std::nullopt,
       0,
       false,
       std::nullopt},
      {"failed with an empty error",
       {{3, QStringLiteral("Three")}},
       false,
       {finished(1, 3, false, "/x.mp3")},
       "Deck 2",
       QStringLiteral("x.mp3: Unable to decode this track."),
       0,
       false,
       std::nullopt},
      {"success with the library open",
       {{3, QStringLiteral("Three")}},
       true,
       {finished(1, 3, true, "/x.mp3")},
       "Three",
       std::nullopt,
       0,
       false,
       std::nullopt},
      {"failure with the library open",
       {{3, QStringLiteral("Three")}},
       true,
       {finished(1, 3, false, "/x.mp3", "bad header")},
       "Deck 2",
       QStringLiteral("x.mp3: bad header"),
       0,
       true,
       QStringLiteral("x.mp3: bad header")},
      {"deck out of range",
       {},
       false,
       {finished(8, 0, true, "/x.mp3")},
       "Deck 2",
       std::nullopt,
       0,
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    FakeApp app;
    EngineModel& engine = *app.engine;
    for (const EngineModel::PendingLoad& load : c.pending) Access::addPendingLoad(engine, 1, load);
    // Set before the recorded calls are cleared, so the count further down covers what poll()
    // itself sends.
    engine.setShowingLibrary(c.libraryShown);
    app.bridge->calls.clear();
    app.bridge->loadResults = c.results;
    engine.poll();
    EXPECT_EQ(engine.decks()[1].title, c.title) << c.what;
    EXPECT_EQ(engine.decks()[1].error, c.error) << c.what;
    EXPECT_EQ(Access::pendingLoadCount(engine, 1), c.pendingLeft) << c.what;
    EXPECT_EQ(engine.showingLibrary(), c.libraryStillShown) << c.what;
    EXPECT_EQ(engine.browseLoadStatus(), c.browseStatus) << c.what;
    // Compared with exactly one, so telling the bridge twice would fail the row where a successful
    // load closes the library.
    const bool toldHidden =
        std::count(app.bridge->calls.begin(), app.bridge->calls.end(), "library hidden") == 1;
    EXPECT_EQ(toldHidden, c.libraryShown && !c.libraryStillShown) << c.what;
  }
}

TEST(EngineModelPoll, OnlyPairsOfTwoDecksSwap) {
  FakeApp app;
  EngineModel& engine = *app.engine;
  // Marks deck 1 with a value read through its own getter instead of decks(), to show that a swap
  // carries this along with the title.
  Access::setSourceSampleRate(engine, 1, 44100);
  QSignalSpy decksChanged(&engine, &EngineModel::decksChanged);
  // The rejected lists are a deck paired with itself, a single deck, a deck above the range, a
  // negative deck and three decks. None of them may move data or send a signal.
  app.bridge->swaps = {{2, 2}, {1}, {1, 9}, {-1, 1}, {1, 2, 3}};
  engine.poll();
  EXPECT_EQ(decksChanged.count(), 0);
  EXPECT_EQ(engine.decks()[1].title, "Deck 2");
  EXPECT_EQ(engine.sourceSampleRate(1), 44100);

  // One valid pair gives one signal. The titles trade places, the 44100 moves to deck 2, and deck
  // 1 takes over the 0 that deck 2 had.
  app.bridge->swaps = {{1, 2}};
  engine.poll();
  EXPECT_EQ(decksChanged.count(), 1);
  EXPECT_EQ(engine.decks()[1].title, "Deck 3");
  EXPECT_EQ(engine.decks()[2].title, "Deck 2");
  EXPECT_EQ(engine.sourceSampleRate(2), 44100);
  EXPECT_EQ(engine.sourceSampleRate(1), 0);
}

// A failure is shown with the prefix "Stems: " unless its error is empty or "cancelled". Progress
// returns to -1 whatever the outcome.
TEST(EngineModelPoll, StemResultsResetProgressAndReportRealFailures) {
  struct Case {
    bool ok;
    std::string error;
    std::optional<QString> shown;
  };
  const Case cases[] = {{true, "", std::nullopt},
                        {false, "cancelled", std::nullopt},
                        {false, "", std::nullopt},
                        {false, "model missing", QStringLiteral("Stems: model missing")}};
  for (const Case& c : cases) {
    FakeApp app;
    EngineModel& engine = *app.engine;
    app.engine->start();
    app.bridge->stemProgress = 0.5;
    // Publishes 0.5 on deck 3 first; without it, the later check for -1 could pass on a deck that
    // never showed progress.
    engine.refreshPublishedState();
    ASSERT_EQ(engine.decks()[3].stemProgress, 0.5);
    // The second result names deck 9, which is out of range, so poll() has to pass over it without
    // disturbing deck 3.
    app.bridge->stemResults = {{3, 0, c.ok, false, 0, c.error}, {9, 0, false, false, 0, "x"}};
    engine.poll();
    EXPECT_EQ(engine.decks()[3].stemProgress, -1) << c.error;
    EXPECT_EQ(engine.decks()[3].error, c.shown) << c.error;
  }
}

// A fake engine reporting deck 0 loaded with a beat grid at 120 BPM.
struct RefreshRig : FakeApp {
  // Sets the running flag directly instead of starting the engine, and ends with a refresh so that
  // tests begin from published values.
  RefreshRig() {
    bridge->running = true;
    snapshot.decks[0].state = BridgeDeckStateReady;
    snapshot.decks[0].hasBeatgrid = true;
    snapshot.decks[0].bpm = 120;
    snapshot.decks[0].userRate = 1;
    snapshot.beatJumpBeats = 12;
    snapshot.fxMix = 1;
    refresh();
  }
  // Edits to the snapshot have no effect on the model until this hands over the whole struct and
  // has it published.
  void refresh() {
    Access::setSnapshot(*engine, snapshot);
    engine->refreshPublishedState();
  }
  BridgeSnapshot snapshot{};
};

// A tempo is compared with the last published one: 120.03 is 0.03 away from 120 and stays silent,
// while 120.06 is 0.06 away and sends one signal. A state number the model does not know becomes
// Empty.
TEST(EngineModelRefresh, DecksRepublishOnlyBeyondTheirTolerances) {
  RefreshRig rig;
  EngineModel& engine = *rig.engine;
  EXPECT_EQ(engine.decks()[0].state, DeckModel::State::Ready);
  EXPECT_EQ(engine.decks()[0].displayBpm, 120);
  // The snapshot says 12, midway between 8 and 16, and the model publishes 16.
  EXPECT_EQ(engine.beatJumpBeats(), 16);
  QSignalSpy decksChanged(&engine, &EngineModel::decksChanged);
  rig.snapshot.decks[0].bpm = 120.03f;
  rig.refresh();
  EXPECT_EQ(decksChanged.count(), 0);
  rig.snapshot.decks[0].bpm = 120.06f;
  rig.refresh();
  EXPECT_EQ(decksChanged.count(), 1);
  rig.snapshot.decks[0].state = BridgeDeckState(7);
  rig.refresh();
  EXPECT_EQ(engine.decks()[0].state, DeckModel::State::Empty);
}

TEST(EngineModelRefresh, ControllerAndPlayerLabelsLandOnTheirDecks) {
  RefreshRig rig;
  // The short label is published, not the device name, with the MIDI label ahead of the HID one.
  // Deck 12 is out of range, so the refresh has to get past that player without adding it to deck
  // 1 or 2.
  rig.bridge->players = {{"DDJ-400", "DDJ", 1}, {"Stray", "X", 12}};
  rig.bridge->hid = {{"CDJ-2000NXS2", "CDJ 1", "", 1, true},
                     {"CDJ-2000NXS2", "CDJ 2", "", 2, false}};
  rig.refresh();
  EXPECT_EQ(rig.engine->decks()[1].midiPlayers, (QStringList{"DDJ", "CDJ 1"}));
  EXPECT_TRUE(rig.engine->decks()[2].midiPlayers.isEmpty()) << "controls not active";
}

TEST(EngineModelRefresh, StemsAreSeparatedOnceWhenSwitchedOnWithoutStems) {
  RefreshRig rig;
  rig.snapshot.decks[0].stemsEnabled = true;
  rig.refresh();
  // The second refresh sees stems still on and still missing. A model that asked on each such
  // refresh would send a second request and fail the count.
  rig.refresh();
  EXPECT_EQ(std::count(rig.bridge->calls.begin(), rig.bridge->calls.end(), "separateStems 0"), 1);
  EXPECT_TRUE(rig.engine->decks()[0].stemsEnabled);
}

// A changed latency or pending flag sends no signal, but a changed channel count does.
TEST(EngineModelRefresh, DeviceRepublishesOnlyForWhatItShows) {
  RefreshRig rig;
  QSignalSpy deviceChanged(rig.engine.get(), &EngineModel::deviceChanged);
  rig.bridge->device.showOutputRoutingPending = true;
  rig.bridge->device.outputLatencyFrames = 512;
  rig.refresh();
  EXPECT_EQ(deviceChanged.count(), 0);
  rig.bridge->device.outputChannels = 8;
  rig.refresh();
  EXPECT_EQ(deviceChanged.count(), 1);
}

TEST(EngineModelRefresh, EffectValuesRepublishBeyondTheirTolerance) {
  RefreshRig rig;
  QSignalSpy mixChanged(rig.engine.get(), &EngineModel::fxMixChanged);
  // Only 0.0004 away from the published mix of 1, so it counts as unchanged; the later 0.5 does
  // not. The unknown effect type -3 is published as none.
  rig.snapshot.fxMix = 1.0004f;
  rig.snapshot.fxType = -3;
  rig.refresh();
  EXPECT_EQ(mixChanged.count(), 0);
  EXPECT_EQ(rig.engine->fxType(), BridgeFxTypeNone);
  rig.snapshot.fxMix = 0.5f;
  rig.snapshot.beatJumpBeats = 64;
  rig.refresh();
  EXPECT_EQ(mixChanged.count(), 1);
  EXPECT_EQ(rig.engine->beatJumpBeats(), 64);
}

// The real bridge on a stepped virtual device: a file picked for deck 1
// loads, plays with key lock (Rubber Band) on, and a quiet frame publishes
// nothing.
TEST(EngineModelDecksEndToEndThreaded, AFileLoadsPlaysAndPublishesOnlyChanges) {
  RealApp app;
  const std::filesystem::path file = app.dir / "Night Drive.mp3";
  if (!makeSineFile(file, 3.0, 44100)) GTEST_SKIP() << "ffmpeg could not make test media";
  EngineModel& engine = *app.engine;
  engine.start();
  ASSERT_TRUE(engine.running());
  QString askedLabel;
  // Stands in for the file dialog. The lambda holds askedLabel and file by reference, so both must
  // outlive any call to it.
  engine.setFileChooser([&](const QString& label) {
    askedLabel = label;
    return std::optional<QString>(QString::fromStdString(file.string()));
  });
  engine.openFile(0);
  EXPECT_EQ(askedLabel, "Load Deck 1");
  EXPECT_EQ(engine.decks()[0].title, "Loading Night Drive…");
  EXPECT_TRUE(engine.hasPendingLoads(0));
  // The load finishes in the background, so the loop keeps stepping the device and polling. It
  // gives up after 2000 turns of at least 2 ms, about four seconds or more, and the title check
  // then fails with the deck's error.
  for (int frame = 0; frame < 2000 && engine.hasPendingLoads(0); ++frame) {
    app.backend->step();
    engine.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(engine.decks()[0].title, "Night Drive")
      << engine.decks()[0].error.value_or("").toStdString();
  EXPECT_TRUE(engine.waveform(0).has_value());
  EXPECT_TRUE(engine.overviewWaveform(0).has_value());
  EXPECT_EQ(engine.sourceSampleRate(0), 44100);
  // MP3 is coded in whole frames and may be padded, so the length is only near 3 s.
  EXPECT_NEAR(engine.trackDuration(0), 3.0, 0.05);

  app.backend->step();  // the engine takes the load
  engine.togglePlay(0);
  EXPECT_FALSE(engine.decks()[0].error);
  // 0.1 s of media time: about 19 cycles of 256 frames at 48 kHz.
  for (int cycle = 0; cycle < 19; ++cycle) app.backend->step();
  // The rig's clock does not follow the device and is moved by hand to match it: 19 x 256 = 4864
  // frames, which at 48 kHz is 0.1013 s.
  app.now += 0.101;
  engine.frameTick();
  ASSERT_EQ(engine.decks()[0].state, DeckModel::State::Playing);
  EXPECT_TRUE(engine.decks()[0].keylock);

  // Attached once the playing state is out. The next cycle moves playback on by 256 frames, and
  // that alone must not republish the decks.
  QSignalSpy decksChanged(&engine, &EngineModel::decksChanged);
  app.backend->step();
  app.now += 0.101;
  engine.frameTick();
  EXPECT_EQ(decksChanged.count(), 0);
  engine.stop();
}

}  // namespace
}  // namespace zel::test
