/*
 * Checks what deck operations send to the bridge and what the model shows about its decks: focus,
 * play errors, switches, key sync, effect labels, track lengths and waveform spans. Most tests put
 * a chosen state straight into the model, call one operation, and read the calls recorded by the
 * fake bridge or the model's own values. The play errors use a real bridge on a stepped device, as
 * they depend on its outputs. Decks count from 0 in calls and from 1 in labels.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "ZEL/AppRig.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;

// Eight decks as the refresh would publish them, `edit` changing some.
std::vector<DeckModel> decksWith(const std::function<void(std::vector<DeckModel>&)>& edit) {
  // All eight decks start in their initial state, so a test changes only the fields it is about.
  std::vector<DeckModel> decks;
  for (int64_t index = 0; index < 8; ++index) decks.push_back(DeckModel::initial(index));
  edit(decks);
  return decks;
}

TEST(EngineModelDeckOperations, FocusGoesToPlayersThenControllersInOrder) {
  FakeApp app;
  app.engine->start();
  // Starting makes calls of its own; they are dropped so that the order below is that of the
  // toggle alone.
  app.bridge->calls.clear();
  QSignalSpy focusChanged(app.engine.get(), &EngineModel::midiFocusDeckChanged);
  app.engine->togglePlay(2);
  const std::vector<std::string> expected = {"hidFocus 2", "midiFocus 2", "togglePlay 2"};
  EXPECT_EQ(app.bridge->calls, expected);
  EXPECT_EQ(app.engine->midiFocusDeck(), 2);
  // The deck already has the focus, so the signal count stays at one.
  app.engine->focusDeck(2);
  EXPECT_EQ(focusChanged.count(), 1);
  app.bridge->calls.clear();
  // Eight is past the last deck, and neither players nor controllers are told.
  app.engine->focusDeck(8);
  EXPECT_TRUE(app.bridge->calls.empty());
}

TEST(EngineModelDeckOperations, PlayShowsWhyADeckCannotStart) {
  struct Case {
    const char* what;
    uint32_t outputs;
    int64_t deck;
    std::optional<QString> error;
  };
  // Two outputs give deck 0 its stereo pair. Eight outputs make four pairs, which leaves none for
  // deck 5, so that reason is shown instead of the missing track.
  const Case cases[] = {
      {"empty deck with a pair", 2, 0, QStringLiteral("Load a track before starting this deck.")},
      {"empty deck without a pair", 8, 5,
       QStringLiteral("This deck has no physical output pair on the selected device.")},
  };
  for (const Case& c : cases) {
    RealApp app(steppedDevice(c.outputs));
    app.engine->start();
    ASSERT_TRUE(app.engine->running());
    app.engine->togglePlay(c.deck);
    EXPECT_EQ(app.engine->decks()[size_t(c.deck)].error, c.error) << c.what;
    app.engine->stop();
  }
  FakeApp loaded;
  loaded.engine->start();
  Access::setDecks(*loaded.engine,
                   decksWith([](auto& decks) { decks[1].state = DeckModel::State::Paused; }));
  // The bridge refuses the toggle, but the deck holds a track, so the text about loading one would
  // be wrong and none is shown.
  loaded.bridge->acceptToggle = false;
  loaded.engine->togglePlay(1);
  EXPECT_FALSE(loaded.engine->decks()[1].error) << "a loaded deck's refusal shows nothing";
}

TEST(EngineModelDeckOperations, SwitchesSendTheInverseOfWhatIsShown) {
  FakeApp app;
  // The deck state is put in by hand and the calls do not change it. Each switch reads the shown
  // value and sends its opposite, and keylock, left alone here, starts on.
  Access::setDecks(*app.engine, decksWith([](auto& decks) {
    decks[1].slipEnabled = true;
    decks[1].stemsEnabled = true;
    decks[1].stemGains = {0.4, 0.5, 1.0, 0.0};
  }));
  const auto last = [&] { return app.bridge->calls.back(); };
  app.engine->toggleSlip(1);
  EXPECT_EQ(last(), "slip off 1");
  app.engine->toggleReverse(1);
  EXPECT_EQ(last(), "reverse on 1");
  app.engine->toggleKeylock(1);
  EXPECT_EQ(last(), "keylock off 1");
  // There is no deck 9, so its slip counts as off and on is still sent. The stem switches below
  // send nothing for a deck or stem out of range.
  app.engine->toggleSlip(9);
  EXPECT_EQ(last(), "slip on 9");
  app.engine->toggleStems(1);
  EXPECT_EQ(last(), "stems off 1");
  // A gain under 0.5 counts as killed: 0.4 goes back to 1, while exactly 0.5 counts as playing and
  // goes to 0.
  app.engine->toggleStemKill(0, 1);
  EXPECT_EQ(last(), "stemGain 1.000000 0 1");
  app.engine->toggleStemKill(1, 1);
  EXPECT_EQ(last(), "stemGain 0.000000 1 1");
  app.bridge->calls.clear();
  app.engine->toggleStems(9);
  app.engine->toggleStemKill(4, 1);
  app.engine->toggleStemKill(-1, 1);
  EXPECT_TRUE(app.bridge->calls.empty());
}

TEST(EngineModelDeckOperations, KeySyncIsOfferedAgainstAnotherKeyedMaster) {
  struct Case {
    const char* what;
    std::function<void(std::vector<DeckModel>&)> edit;
    bool offered;
  };
  const auto loadedWithKey = [](DeckModel& deck) {
    deck.state = DeckModel::State::Ready;
    deck.hasKey = true;
  };
  // Deck 0 is the one judged. It must be loaded and have a key, and another deck with a key must
  // be the sync master. Key sync that is already on overrides all of this, so that it can still be
  // switched off.
  const Case cases[] = {
      {"keyed master elsewhere",
       [&](auto& d) {
         loadedWithKey(d[0]);
         loadedWithKey(d[1]);
         d[1].isSyncMaster = true;
       },
       true},
      {"no master", [&](auto& d) { loadedWithKey(d[0]); }, false},
      {"master without key",
       [&](auto& d) {
         loadedWithKey(d[0]);
         d[1].isSyncMaster = true;
       },
       false},
      {"itself the master",
       [&](auto& d) {
         loadedWithKey(d[0]);
         d[0].isSyncMaster = true;
       },
       false},
      {"master with key sync on",
       [&](auto& d) {
         d[0].isSyncMaster = true;
         d[0].keySync = true;
       },
       true},
      {"empty deck",
       [&](auto& d) {
         // A key alone is not enough: the deck's state stays empty, so nothing is offered even
         // with a keyed master.
         d[0].hasKey = true;
         loadedWithKey(d[1]);
         d[1].isSyncMaster = true;
       },
       false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    Access::setDecks(*app.engine, decksWith(c.edit));
    EXPECT_EQ(app.engine->keySyncAvailable(app.engine->decks()[0]), c.offered) << c.what;
  }
}

TEST(EngineModelDeckOperations, EffectLabels) {
  struct Case {
    bool running;
    int64_t target, selected;
    bool available;
    bool on;
    const char* label;
    const char* status;
  };
  // Target -1 is the master and -2 means that no deck is chosen yet; from 0 up the label adds one.
  // A stopped engine shows the effect as unavailable even when the effect itself is marked
  // available.
  const Case cases[] = {
      {true, -1, -1, true, true, "MASTER", "ON"},
      {true, -2, -2, true, false, "SELECT DECK", "OFF"},
      {true, 0, 0, true, true, "DECK 1", "ON"},
      {true, 2, 2, false, false, "DECK 3", "UNAVAILABLE"},
      {false, 2, 2, true, false, "DECK 3", "UNAVAILABLE"},
  };
  for (const Case& c : cases) {
    FakeApp app;
    if (c.running) app.engine->start();
    Access::setFx(*app.engine, c.target, c.selected, c.available);
    EXPECT_EQ(app.engine->fxIsOn(), c.on) << c.label;
    EXPECT_EQ(app.engine->fxTargetLabel(), c.label);
    EXPECT_EQ(app.engine->fxStatusText(), c.status) << c.label;
  }
}

// The track length follows from the two numbers as count / perSecond, so 3000 columns at 150 a
// second are 20 seconds.
BridgeWaveform columns(size_t count, double perSecond) {
  auto waveform = std::make_shared<Waveform>();
  waveform->columns.resize(count);
  waveform->columnsPerSecond = perSecond;
  return BridgeWaveform(waveform, 1, false);
}

TEST(EngineModelDeckOperations, TrackDurationFromWaveformOrFrames) {
  FakeApp app;
  EngineModel& engine = *app.engine;
  BridgeSnapshot snapshot{};
  snapshot.decks[1].lengthFrames = 2'880'000;
  snapshot.decks[2].lengthFrames = 2'880'000;
  snapshot.decks[3].lengthFrames = -5;
  Access::setSnapshot(engine, snapshot);
  // Deck 0 has no frame count, so its length comes from the waveform: 90000 / 150 = 600 seconds.
  Access::setWaveform(engine, 0, columns(90'000, 150));
  Access::setSourceSampleRate(engine, 1, 48000);
  // A rate that is not a number must not reach the division; 48 kHz takes its place and 2880000 /
  // 48000 gives 60 seconds. A negative length or a deck out of range gives 0.
  Access::setSourceSampleRate(engine, 2, std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(engine.trackDuration(0), 600);
  EXPECT_DOUBLE_EQ(engine.trackDuration(1), 60);
  EXPECT_DOUBLE_EQ(engine.trackDuration(2), 60) << "no source rate, no device: 48 kHz";
  EXPECT_EQ(engine.trackDuration(3), 0);
  EXPECT_EQ(engine.trackDuration(-1), 0);
  EXPECT_EQ(engine.trackDuration(8), 0);
}

TEST(EngineModelDeckOperations, SpansStayWithinOneSecondAndSixteenMinutes) {
  FakeApp app;
  EngineModel& engine = *app.engine;
  // The span is held between 1 and 960 seconds, so 2000 becomes 960, both for the linked span and
  // for the deck.
  engine.setSecondsAcross(2000, 1);
  EXPECT_EQ(engine.linkedWaveformSeconds(), 960);
  EXPECT_EQ(engine.deckSecondsAcross(1), 960);
  // There is no deck 9, yet the linked span still follows, with 0.2 raised to 1. Deck 1 keeps its
  // 960.
  engine.setSecondsAcross(0.2, 9);
  EXPECT_EQ(engine.linkedWaveformSeconds(), 1);
  engine.setSecondsAcross(std::numeric_limits<double>::quiet_NaN(), 1);
  EXPECT_EQ(engine.linkedWaveformSeconds(), 1) << "not a number keeps the span";
  EXPECT_EQ(engine.deckSecondsAcross(1), 960);
}

TEST(EngineModelDeckOperations, LinkedZoomStepsWithinTheLongestTrack) {
  struct Case {
    double from;
    int64_t steps;
    double to;
    int64_t epochRaised;
  };
  // Each step in halves the span and each step out doubles it, between 1 second and the longest
  // track, here 20. So 8 by 2 gives 2, and 8 by -3 would give 64 but stops at 20. The epoch rises
  // by one for a change, whatever the number of steps, and stays when the span is the same.
  // INT64_MIN has no positive counterpart, so the step count cannot simply be negated.
  const Case cases[] = {{8, -3, 20, 1}, {1.5, 1, 1, 1}, {1, 1, 1, 0},
                        {8, 0, 8, 0},   {8, 2, 2, 1},   {8, INT64_MIN, 20, 1}};
  for (const Case& c : cases) {
    FakeApp app;
    EngineModel& engine = *app.engine;
    Access::setWaveform(engine, 1, columns(3000, 150));  // 20 s
    Access::setLinkedSeconds(engine, c.from);
    engine.zoomLinkedWaveforms(c.steps);
    EXPECT_EQ(engine.linkedWaveformSeconds(), c.to) << c.from << " by " << c.steps;
    EXPECT_EQ(engine.linkedWaveformEpoch(), c.epochRaised) << c.from << " by " << c.steps;
    if (c.epochRaised) {
      // A raised epoch brings the visible decks, 0 to 3, to the linked span; deck 4 keeps its own
      // 8 seconds.
      EXPECT_EQ(engine.deckSecondsAcross(3), c.to);
      EXPECT_EQ(engine.deckSecondsAcross(4), 8) << "not visible";
    }
  }
}

}  // namespace
}  // namespace zel::test
