/*
 * Checks the engine's general behaviour: its start values, starting and stopping audio, settings,
 * sheets, summary texts and work posted from other threads. RealApp runs the real bridge on a
 * stepped audio device, so a test can choose the outputs or make the start fail. FakeApp has a
 * bridge that records its calls as text, which lets tests compare what was sent and in what order.
 * Settings and device values are put in place before make() or start(), since those are the points
 * where the engine picks them up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <thread>

#include "ZEL/AppRig.h"

namespace zel::test {
namespace {

// Matches a whole recorded call, not a part of one.
bool called(const RecordingBridge& bridge, const std::string& call) {
  return std::find(bridge.calls.begin(), bridge.calls.end(), call) != bridge.calls.end();
}

TEST(EngineModelState, FreshEngineHoldsItsStartValuesAndStartsNothing) {
  RealApp app;
  const EngineModel& engine = *app.engine;
  ASSERT_EQ(engine.decks().size(), 8u);
  for (size_t index = 0; index < 8; ++index) {
    const DeckModel& deck = engine.decks()[index];
    // Ids count from 0 and titles from 1, so the deck with id 0 reads "Deck 1".
    EXPECT_EQ(deck.id, int64_t(index));
    EXPECT_EQ(deck.title, QStringLiteral("Deck %1").arg(index + 1));
    EXPECT_EQ(deck.state, DeckModel::State::Empty);
    EXPECT_TRUE(deck.keylock);
    EXPECT_FALSE(deck.syncEnabled);
    EXPECT_EQ(deck.stemGains, (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ(deck.stemProgress, -1.0);
    EXPECT_FALSE(deck.error);
  }
  EXPECT_EQ(engine.visibleDecks(), 4);
  EXPECT_EQ(engine.browsePathTitle(), "Playlists");
  EXPECT_EQ(engine.beatJumpBeats(), 16);
  EXPECT_EQ(engine.fxTarget(), -2);
  EXPECT_EQ(engine.fxSelectedTarget(), -2);
  EXPECT_EQ(engine.fxType(), BridgeFxTypeFilter);
  EXPECT_EQ(engine.fxMix(), 1.0);
  EXPECT_DOUBLE_EQ(engine.platterRpm(), 100.0 / 3.0);
  EXPECT_EQ(engine.replaySampleRate(), 48000);
  EXPECT_FALSE(engine.device());
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(engine.displayLinkRunning());
  EXPECT_FALSE(app.bridge->isRunning());
}

TEST(EngineModelState, PairingCodeIsFourDigitsWithLeadingZeros) {
  const QRegularExpression fourDigits("^[0-9]{4}$");
  // A code below 1000 printed without padding would fail the pattern. One draw could easily miss
  // such a code, so twenty engines are tried.
  for (int draw = 0; draw < 20; ++draw) {
    FakeApp app;
    EXPECT_TRUE(fourDigits.match(app.engine->linkPairingCode()).hasMatch())
        << app.engine->linkPairingCode().toStdString();
  }
}

TEST(EngineModelState, DefaultDeckCountFollowsTheOutputPairs) {
  struct Case {
    uint32_t outputs;
    int64_t decks;
  };
  // One deck per stereo pair, but never fewer than four: 16 outputs give 8 and 10 give 5, while 6
  // would give 3 and 2 would give 1, and both are raised to 4.
  for (const Case& c : {Case{16, 8}, Case{10, 5}, Case{8, 4}, Case{6, 4}, Case{2, 4}}) {
    RealApp app(steppedDevice(c.outputs));
    EXPECT_EQ(app.engine->defaultDeckCount(), 4) << "no device before start";
    app.engine->start();
    ASSERT_TRUE(app.engine->running());
    EXPECT_EQ(app.engine->defaultDeckCount(), c.decks) << c.outputs << " outputs";
    EXPECT_EQ(app.engine->visibleDecks(), c.decks);
    app.engine->stop();
  }
  // With the show output on, the pairs no longer decide: 16 outputs would otherwise give 8 decks.
  FakeApp show;
  show.bridge->device.outputChannels = 16;
  show.bridge->device.showOutputEnabled = true;
  show.engine->start();
  EXPECT_EQ(show.engine->defaultDeckCount(), 4) << "show output on";
}

TEST(EngineModelState, StartKeepsADeckCountTheUserChose) {
  RealApp app(steppedDevice(16));
  // Sixteen outputs would set 8 visible decks at start; the count chosen beforehand has to win.
  EngineModelTestAccess::chooseDeckCount(*app.engine, 2);
  app.engine->start();
  EXPECT_EQ(app.engine->visibleDecks(), 2);
}

TEST(EngineModelStartStop, StartsStopsAndRestartsOnTheRealBridge) {
  RealApp app;
  EngineModel& engine = *app.engine;
  // The second round shows that stop leaves nothing behind that would block another start.
  for (int round = 0; round < 2; ++round) {
    engine.start();
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(app.bridge->isRunning());
    EXPECT_FALSE(engine.startupError());
    ASSERT_TRUE(engine.device());
    EXPECT_EQ(engine.device()->outputChannels, 2);
    EXPECT_TRUE(engine.displayLinkRunning());
    EXPECT_TRUE(engine.browsePulseRunning());
    EXPECT_TRUE(engine.holdsProcessActivity());
    // Stepping the device by hand shows the stream is really rendering, beyond the running flags.
    EXPECT_EQ(app.backend->step(4), 4) << "the device renders";

    engine.start();  // a second start while running changes nothing
    EXPECT_TRUE(engine.running());

    engine.stop();
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(app.bridge->isRunning());
    EXPECT_FALSE(engine.displayLinkRunning());
    EXPECT_FALSE(engine.browsePulseRunning());
    EXPECT_FALSE(engine.holdsProcessActivity());
    EXPECT_TRUE(engine.device()) << "the device record keeps its last value";
  }
}

TEST(EngineModelStartStop, FailedStartPublishesTheDevicesReasonAndStartsNothing) {
  auto config = steppedDevice();
  // The device itself refuses to start, so the reason comes up through the real bridge.
  config.startStatus = platform::kAudioFailed;
  RealApp app(config);
  app.engine->start();
  ASSERT_TRUE(app.engine->startupError());
  EXPECT_FALSE(app.engine->startupError()->isEmpty());
  EXPECT_FALSE(app.engine->running());
  EXPECT_FALSE(app.engine->displayLinkRunning());
  EXPECT_FALSE(app.engine->holdsProcessActivity());
  // Stopping after a failed start must be harmless, as nothing was running.
  app.engine->stop();
  EXPECT_FALSE(app.engine->running());
}

TEST(EngineModelStartStop, EmptyErrorReadsAsTheOutputFailureAndAGoodStartClearsIt) {
  FakeApp app;
  // The fake fails without a reason being set here, so the engine has to supply its own sentence.
  app.bridge->startResult = false;
  app.engine->start();
  EXPECT_EQ(app.engine->startupError(),
            QStringLiteral("The audio system could not open the default output."));
  app.bridge->startResult = true;
  app.engine->start();
  EXPECT_FALSE(app.engine->startupError());
  EXPECT_TRUE(app.engine->running());
  app.engine->stop();
}

TEST(EngineModelStartStop, StopRunsItsStepsInOrder) {
  FakeApp app;
  app.engine->start();
  // Drops the calls made by start, because the comparison below is exact: an extra, missing or
  // reordered call fails it.
  app.bridge->calls.clear();
  app.engine->stop();
  // The first frame's poll made the video output; it takes the last intents.
  const std::vector<std::string> expected = {"stopNativeSet", "stopLink", "unlock",
                                             "stopReplayCapture", "stop"};
  EXPECT_EQ(app.bridge->calls, expected);
}

TEST(EngineModelSettings, MixerControlIsReadPushedAndWrittenBack) {
  FakeApp app;
  // The engine reads this setting when it is built, so the value is stored first and the app made
  // again. The bridge hears of it at start.
  app.settings.setValue(EngineModel::kMixerControlKey, true);
  app.make();
  EXPECT_TRUE(app.engine->mixerControlEnabled());
  app.engine->start();
  EXPECT_TRUE(called(*app.bridge, "mixer on"));
  // A change while running goes both to the settings, for the next run, and straight to the
  // bridge.
  app.engine->setMixerControlEnabled(false);
  EXPECT_EQ(app.settings.value(EngineModel::kMixerControlKey).toBool(), false);
  EXPECT_EQ(app.bridge->calls.back(), "mixer off");
}

TEST(EngineModelSheets, FeedbackClosesTheLibraryAndTellsTheBridge) {
  FakeApp app;
  // Two sheets are opened first, to show that feedback closes both of them. The bridge is told the
  // library is hidden as the last call.
  app.engine->setShowingLibrary(true);
  app.engine->setShowingLink(true);
  app.engine->showFeedback();
  EXPECT_FALSE(app.engine->showingLibrary());
  EXPECT_FALSE(app.engine->showingLink());
  EXPECT_TRUE(app.engine->showingFeedback());
  EXPECT_EQ(app.bridge->calls.back(), "library hidden");
}

TEST(EngineModelSummaries, BoothSummaryWithAndWithoutAudio) {
  FakeApp app;
  QStringList lines = app.engine->boothSummary().split('\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "ZEL 0.1 · Linux");
  EXPECT_EQ(lines[2], "No active output");
  EXPECT_EQ(lines[3], "4 decks");
  EXPECT_EQ(lines[4], "MIDI: none");

  // Resets the fake's device so that the summary depends only on the values set here.
  app.bridge->device = {};
  app.bridge->device.routeName = "Virtual";
  // The half shows the rate is rounded to a whole number: 44100.5 reads as 44101 Hz.
  app.bridge->device.sampleRate = 44100.5;
  app.bridge->device.outputChannels = 2;
  app.bridge->device.inputChannels = 2;
  app.bridge->device.duplex = true;
  app.engine->start();
  EXPECT_EQ(app.engine->audioSummary(), "Virtual · 44101 Hz · 2 out · 2 in");
  lines = app.engine->boothSummary().split('\n');
  // Running audio adds a line to the summary, the worst time, which takes the place at index 4
  // where the MIDI line stood.
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[4], "worst 1s 0.00ms");
}

TEST(EngineModelOwnedObjects, VideoOutputSendsItsDelayUnlessARoutingChangeIsPending) {
  FakeApp idle;
  // The first call creates the output and sends the delay; the second returns the same one, so a
  // single "delay" is recorded.
  idle.engine->videoOutput();
  idle.engine->videoOutput();
  EXPECT_EQ(std::count(idle.bridge->calls.begin(), idle.bridge->calls.end(), "delay"), 1);

  FakeApp pending;
  // The pending change must be set before the output is first asked for, since that is when the
  // delay would be sent.
  EngineModelTestAccess::setPendingShowRoute(*pending.engine);
  pending.engine->videoOutput();
  EXPECT_FALSE(called(*pending.bridge, "delay"));
}

TEST(EngineModelWake, WorkPostedFromOtherThreadsRunsFromTheEventLoop) {
  RealApp app;
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int task = 0; task < 50; ++task) app.bridge->bridge().mainThread().post([&] { ++ran; });
  });
  // Joining first guarantees that all 50 tasks are queued, so a count of 0 means they are waiting
  // and not merely late.
  poster.join();
  EXPECT_EQ(ran.load(), 0) << "nothing runs on the posting thread";
  // The tasks run here, on the test's own thread, and one pass must drain all 50.
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace zel::test
