// The effects unit and deck filters inside the engine's render slice: commands
// posted on a ring are heard and shown, each routing adds the effect once, and
// a full stop silences every tail.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/effects/EffectSignals.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

using test::kFxRate;
using test::Spike;

constexpr int32_t kSlice = 512;
constexpr float kOneBeatKnob = 4.0f / 6.0f;

class EngineEffectsTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<Engine>();
    producer = engine->commands().acquireProducer();
    engine->setStretcherMakers({&test::makeTestStretcher, nullptr});
    engine->prepare(kFxRate, Engine::kMaxSliceFrames);
  }

  void post(uint16_t type, int deck = -1, double value = 0.0) {
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(type, deck, value)));
  }
  // A deck playing `samples` (interleaved stereo), no beat grid.
  void play(int deck, std::vector<float> samples) {
    auto asset = std::make_unique<TrackAsset>();
    asset->trackId = deck + 1;
    asset->source = std::make_unique<MemorySource>(std::move(samples), kFxRate);
    Command load = makeCommand(LOAD, deck);
    load.asset = asset.get();
    assets.push_back(std::move(asset));
    ASSERT_TRUE(engine->commands().post(producer, load));
    post(PLAY, deck);
  }
  // A short click 0.1 s into an otherwise silent track.
  void playClick(int deck, float level = 0.4f, double seconds = 8.0) {
    play(deck, test::impulse(static_cast<int64_t>(seconds * kFxRate), 4800, level, level));
  }
  std::vector<float> render(int64_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int64_t at = 0; at < frames; at += kSlice) {
      engine->renderStereo(out.data() + 2 * at,
                           static_cast<int32_t>(std::min<int64_t>(kSlice, frames - at)));
    }
    return out;
  }
  EngineSnapshot snapshot() const {
    EngineSnapshot s;
    EXPECT_TRUE(engine->readSnapshot(s));
    return s;
  }
  void echoOn(int32_t target, bool send, float feedback = 0.5f) {
    post(SET_FX_TYPE, -1, kFxEcho);
    post(SET_FX_SEND, -1, send ? 1 : 0);
    post(SET_FX_PARAM, -1, kOneBeatKnob);
    post(SET_FX_RESONANCE, -1, feedback);
    post(SET_FX_TARGET, -1, target);
  }

  std::unique_ptr<Engine> engine;
  int producer = -1;
  std::vector<std::unique_ptr<TrackAsset>> assets;
};

// The dry click and then one echo per delay time, each at the feedback.
void expectEchoes(const std::vector<float>& out, int count, float first, float feedback) {
  const std::vector<Spike> found = test::spikes(out, 0, 1e-4f);
  ASSERT_EQ(found.size(), static_cast<size_t>(count) + 1);
  float expected = first * found[0].sum;
  for (int i = 1; i <= count; ++i) {
    EXPECT_NEAR(found[i].centre - found[i - 1].centre, 24000.0, 0.5) << "echo " << i;
    EXPECT_NEAR(found[i].sum, expected, 1e-4) << "echo " << i;
    expected *= feedback;
  }
}

TEST_F(EngineEffectsTest, EchoIsHeardOnceForEveryRouting) {
  const struct {
    const char* name;
    int32_t target;
    bool send;
  } cases[] = {{"deck insert", 0, false},
               {"deck send", 0, true},
               {"master insert", FxSlot::kMaster, false},
               {"master send", FxSlot::kMaster, true}};
  for (const auto& c : cases) {
    SetUp();
    playClick(0);
    echoOn(c.target, c.send);
    const std::vector<float> out = render(3 * 24000 + 20000);
    SCOPED_TRACE(c.name);
    expectEchoes(out, 3, 1.0f, 0.5f);
  }
}

TEST_F(EngineEffectsTest, CommandsOnTheRingAreShownInTheSnapshot) {
  post(SET_FX_TYPE, -1, kFxPingPong);
  post(SET_FX_SEND, -1, 1);
  post(SET_FX_MIX, -1, 0.75);
  post(SET_FX_PARAM, -1, 0.5);
  post(SET_FX_RESONANCE, -1, 0.3);
  post(SET_FX_TARGET, -1, 4);
  post(SET_FILTER, 3, -0.6);
  post(SET_FILTER_RESONANCE, 3, 0.2);
  render(kSlice);
  const EngineSnapshot s = snapshot();
  EXPECT_EQ(s.fxType, kFxPingPong);
  EXPECT_TRUE(s.fxSend);
  EXPECT_FLOAT_EQ(s.fxMix, 0.75f);
  EXPECT_FLOAT_EQ(s.fxParam, 0.5f);
  EXPECT_FLOAT_EQ(s.fxResonance, 0.3f);
  EXPECT_EQ(s.fxTarget, 4);
  EXPECT_EQ(s.fxSelectedTarget, 4);
  EXPECT_FLOAT_EQ(s.decks[3].filter, -0.6f);
  EXPECT_FLOAT_EQ(s.decks[3].filterResonance, 0.2f);
}

TEST_F(EngineEffectsTest, SendOnOneDeckReturnsOnlyItsWetSignal) {
  playClick(1, 0.4f);
  play(2, test::impulse(static_cast<int64_t>(8 * kFxRate), 9600, 0.2f, 0.2f));
  echoOn(2, true, 0.0f);
  post(SET_FX_MIX, -1, 0.5);
  const std::vector<float> out = render(40000);
  const std::vector<Spike> found = test::spikes(out, 0, 1e-4f);
  ASSERT_EQ(found.size(), 3u) << "deck 1, deck 2 dry, deck 2's echo only";
  EXPECT_NEAR(found[1].centre - found[0].centre, 4800.0, 0.5);
  EXPECT_NEAR(found[2].centre - found[1].centre, 24000.0, 0.5);
  EXPECT_NEAR(found[2].sum, 0.5 * found[1].sum, 1e-5);
}

TEST_F(EngineEffectsTest, DeckFilterStaysWithItsChannelThroughASwap) {
  play(0, test::sine(4000.0, kFxRate, static_cast<int64_t>(4 * kFxRate), 0.3f));
  post(SET_FILTER, 0, -1.0);
  std::vector<float> out = render(9600);
  EXPECT_LT(test::amplitudeAt(out, 0, 4000.0, kFxRate, 4800, 9600), 1e-4) << "low-passed";
  post(SWAP_DECKS, 0, 1);
  out = render(9600);
  EXPECT_NEAR(test::amplitudeAt(out, 1, 4000.0, kFxRate, 4800, 9600), 0.3, 0.01)
      << "the deck moved away from the filter";
  EXPECT_FLOAT_EQ(snapshot().decks[0].filter, -1.0f);
  EXPECT_EQ(snapshot().decks[1].filter, 0.0f);
}

TEST_F(EngineEffectsTest, TailKeepsTheEngineBusyUntilAFullStop) {
  playClick(0);
  echoOn(0, false, 0.85f);
  render(30000);
  post(SET_FX_TARGET, -1, FxSlot::kOff);
  post(PAUSE, 0);
  std::vector<float> out = render(30000);
  EXPECT_FALSE(test::spikes(out, 0, 1e-3f).empty()) << "the echo rings on";
  EXPECT_FALSE(engine->isIdleForRouting());
  engine->stopAndReleaseAll();
  EXPECT_TRUE(engine->isIdleForRouting());
  out = render(4 * 24000);
  EXPECT_TRUE(test::spikes(out, 0, 0.0f).empty()) << "silence after the full stop";
}

TEST_F(EngineEffectsTest, HostileValuesKeepTheOutputFinite) {
  const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  const uint16_t kinds[] = {SET_FX_MIX,  SET_FX_PARAM,  SET_FX_RESONANCE, SET_FX_TYPE,
                            SET_FX_SEND, SET_FX_TARGET, SELECT_FX_TARGET, TOGGLE_FX};
  play(0, test::sine(300.0, kFxRate, static_cast<int64_t>(30 * kFxRate), 0.3f));
  for (uint8_t type = 0; type < FxSlot::kTypeCount; ++type) {
    post(SET_FX_TYPE, -1, type);
    post(SET_FX_TARGET, -1, type % 2 == 0 ? 0 : FxSlot::kMaster);
    for (double value : values) {
      for (uint16_t kind : kinds) post(kind, -1, value);
      post(SET_FILTER, 0, value);
      post(SET_FILTER_RESONANCE, 0, value);
      post(SET_FX_TARGET, -1, type % 2 == 0 ? 0 : FxSlot::kMaster);
      const std::vector<float> out = render(2 * kSlice);
      ASSERT_TRUE(test::allFinite(out)) << int(type) << " " << value;
    }
  }
}

TEST_F(EngineEffectsTest, RenderAllocatesNothingWithAnyEffect) {
  play(0, test::sine(300.0, kFxRate, static_cast<int64_t>(30 * kFxRate), 0.3f));
  post(SET_FILTER, 0, 0.4);
  render(kSlice);
  for (uint8_t type = 0; type < FxSlot::kTypeCount; ++type) {
    for (int32_t target : {0, FxSlot::kMaster}) {
      for (bool send : {false, true}) {
        post(SET_FX_TYPE, -1, type);
        post(SET_FX_SEND, -1, send ? 1 : 0);
        post(SET_FX_PARAM, -1, type == kFxFilter ? -0.5 : 0.5);
        post(SET_FX_TARGET, -1, target);
        std::vector<float> out(2 * kSlice);
        test::AllocationCounter counter;
        for (int i = 0; i < 4; ++i) engine->renderStereo(out.data(), kSlice);
        post(SET_FX_TARGET, -1, FxSlot::kOff);
        engine->renderStereo(out.data(), kSlice);
        EXPECT_EQ(counter.count(), 0u) << int(type) << " " << target << " " << send;
      }
    }
  }
}

TEST_F(EngineEffectsTest, ReverbTailEndsThreeSecondsAfterItFallsSilent) {
  playClick(0, 0.4f, 1.0);
  post(SET_FX_TYPE, -1, kFxReverb);
  post(SET_FX_TARGET, -1, 0);
  render(9600);  // past the click
  post(SET_FX_TARGET, -1, FxSlot::kOff);
  post(PAUSE, 0);
  std::vector<float> out = render(24000);
  EXPECT_FALSE(test::spikes(out, 0, 1e-4f).empty()) << "the reverb rings on";
  int64_t lastLoud = 0, frame = 0;
  while (!engine->isIdleForRouting() && frame < 60 * 48000) {
    out = render(kSlice);
    frame += kSlice;
    if (!test::spikes(out, 0, TailWatch::kSilence).empty()) lastLoud = frame;
  }
  EXPECT_TRUE(engine->isIdleForRouting());
  EXPECT_GE(frame - lastLoud, 3 * 48000 - 2 * kSlice);
  out = render(4 * kSlice);
  EXPECT_TRUE(test::spikes(out, 0, 0.0f).empty()) << "no tail is added any more";
}

}  // namespace
}  // namespace zel
