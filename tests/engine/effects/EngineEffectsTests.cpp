// The effects unit and deck filters inside the engine's render slice: commands
// posted on a ring are heard and shown, each routing adds the effect once, and
// a full stop silences every tail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/effects/EffectSignals.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"
#include "support/RealStretchers.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

using test::kFxRate;
using test::Spike;

constexpr int32_t kSlice = 512;
constexpr float kOneBeatKnob = 4.0f / 6.0f;

class EngineEffectsTest : public testing::Test {
 protected:
  void SetUp() override { start({&test::makeTestStretcher, nullptr}); }
  // A fresh engine whose key-locked decks stretch with `makers`.
  void start(const StretcherMakers& makers) {
    engine = std::make_unique<Engine>();
    producer = engine->commands().acquireProducer();
    engine->setStretcherMakers(makers);
    engine->prepare(kFxRate, Engine::kMaxSliceFrames);
  }

  void post(uint16_t type, int deck = -1, double value = 0.0) {
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(type, deck, value)));
  }
  // A deck playing `samples` (interleaved stereo), no beat grid unless one
  // is given.
  void play(int deck, std::vector<float> samples, BeatGrid grid = {}) {
    auto asset = std::make_unique<TrackAsset>();
    asset->trackId = deck + 1;
    asset->grid = std::move(grid);
    asset->source = std::make_unique<MemorySource>(std::move(samples), kFxRate);
    Command load = makeCommand(LOAD, deck);
    load.asset = asset.get();
    assets.push_back(std::move(asset));
    ASSERT_TRUE(engine->commands().post(producer, load));
    post(PLAY, deck);
  }
  // A deck playing `samples` on a 120 BPM grid from frame 0, the sync master.
  void playMaster(int deck, std::vector<float> samples) {
    const double seconds = static_cast<double>(samples.size() / 2) / kFxRate;
    std::vector<Beat> beats;
    for (int i = 0; i < seconds * 2; ++i) beats.push_back({i * 0.5, 120.0, uint16_t(i % 4 + 1)});
    play(deck, std::move(samples), BeatGrid(std::move(beats)));
    post(SET_SYNC_MASTER, deck);
  }
  // Master and deck 0's channel, slice by slice; `beforeSlice(frame)` runs
  // ahead of each slice.
  template <typename Step>
  void renderBoth(int64_t frames, std::vector<float>& master, std::vector<float>& deck,
                  Step beforeSlice) {
    master.assign(2 * static_cast<size_t>(frames), 0.0f);
    deck.assign(2 * static_cast<size_t>(frames), 0.0f);
    for (int64_t at = 0; at < frames; at += kSlice) {
      beforeSlice(at);
      engine->renderChannels(master.data() + 2 * at, deck.data() + 2 * at, 2,
                             static_cast<int32_t>(std::min<int64_t>(kSlice, frames - at)));
    }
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

// An echo on a deck that is ejected must not wait in its ring and replay
// into the next track, at eject or at load, whether or not that one plays.
TEST_F(EngineEffectsTest, EjectAndLoadForgetTheDecksEffect) {
  const struct {
    const char* name;
    bool send;
    bool playAfterLoad;
  } cases[] = {{"insert, loaded paused", false, false},
               {"insert, loaded playing", false, true},
               {"send, loaded paused", true, false}};
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(c.name);
    playClick(0);
    echoOn(0, c.send, 0.8f);
    post(SET_FILTER, 0, -0.5);
    render(4800 + 24000 + 4000);  // the click and its first echo
    post(UNLOAD, 0);
    std::vector<float> out = render(3 * 24000);
    EXPECT_TRUE(test::spikes(out, 0, 1e-6f).empty()) << "nothing rings on the ejected deck";
    play(0, std::vector<float>(2 * static_cast<size_t>(8 * kFxRate), 0.0f));
    if (!c.playAfterLoad) post(PAUSE, 0);
    out = render(4 * 24000);
    EXPECT_TRUE(test::spikes(out, 0, 1e-6f).empty()) << "the new track starts from silence";
  }
}

// On music-like input the reverb's wet alone, at 100 %, is about as loud as
// the dry, whatever the room and damping.
TEST_F(EngineEffectsTest, ReverbWetIsAsLoudAsTheDry) {
  const struct {
    float room;
    float damping;
  } cases[] = {{0.5f, 0.4f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.7f}};
  constexpr int64_t kFrames = 470 * kSlice;  // about 5 s
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(testing::Message() << "room " << c.room << " damping " << c.damping);
    play(0, test::pinkNoise(kFrames + 48000, 0.5f));
    post(SET_FX_TYPE, -1, kFxReverb);
    post(SET_FX_SEND, -1, 1);
    post(SET_FX_PARAM, -1, c.room);
    post(SET_FX_RESONANCE, -1, c.damping);
    post(SET_FX_TARGET, -1, 0);
    std::vector<float> master(2 * kFrames), deck(2 * kFrames);
    for (int64_t at = 0; at < kFrames; at += kSlice) {
      engine->renderChannels(master.data() + 2 * at, deck.data() + 2 * at, 2, kSlice);
    }
    std::vector<float> wet(master.size());
    for (size_t i = 0; i < wet.size(); ++i) wet[i] = master[i] - deck[i];
    const double dryDb = test::decibels(test::rms(deck, 48000, kFrames));
    EXPECT_NEAR(test::decibels(test::rms(wet, 48000, kFrames)), dryDb, 1.0);
  }
}

// The largest change from one sample to the next on either side: a click
// shows as a step far above what the sine itself moves.
struct Step {
  float size = 0.0f;
  int64_t frame = 0;
};

Step largestStepAt(const std::vector<float>& out) {
  Step largest;
  for (size_t i = 2; i < out.size(); ++i) {
    const float step = std::fabs(out[i] - out[i - 2]);
    if (step > largest.size) largest = {step, static_cast<int64_t>(i / 2)};
  }
  return largest;
}

float largestStep(const std::vector<float>& out) {
  return largestStepAt(out).size;
}

// A 0.5 sine at 96 Hz moves at most 0.006 per sample and fills every roll
// length at 120 BPM with whole cycles, so any larger step is a click.
std::vector<float> testSine(double seconds) {
  return test::sine(96.0, kFxRate, static_cast<int64_t>(seconds * kFxRate), 0.5f);
}

// While the session tempo glides, the delays bend their echoes instead of
// jumping their read position, behind the test stretcher and behind the
// Rubber Band that key-locked decks play through.
class EngineDelayGlideTest : public EngineEffectsTest {
 protected:
  void expectDelaysGlide(const StretcherMakers& makers) {
    for (uint8_t type : {kFxEcho, kFxPingPong, kFxSpiral, kFxLowCutEcho, kFxDelay}) {
      start(makers);
      SCOPED_TRACE(int(type));
      playMaster(0, testSine(8.0));
      post(SET_FX_TYPE, -1, type);
      post(SET_FX_PARAM, -1, 0.5);  // half a beat
      post(SET_FX_RESONANCE, -1, 0.5);
      post(SET_FX_MIX, -1, 0.6);
      post(SET_FX_TARGET, -1, 0);
      std::vector<float> master, deck;
      renderBoth(6 * 48000, master, deck, [&](int64_t at) {
        // Up 8 % over two seconds from 1 s in, then a nudge back down.
        const double t = static_cast<double>(at) / kFxRate;
        const double rate = t < 1.0   ? 1.0
                            : t < 3.0 ? 1.0 + 0.04 * (t - 1.0)
                                      : 1.08 - 0.02 * (t - 3.0);
        post(SET_RATE, 0, rate);
      });
      EXPECT_GT(snapshot().decks[0].rate, 1.0);
      EXPECT_LT(largestStep(deck), 0.05f);
    }
  }
};

TEST_F(EngineDelayGlideTest, TempoGlideMovesTheDelaysWithoutSteps) {
  expectDelaysGlide({&test::makeTestStretcher, nullptr});
}

TEST_F(EngineDelayGlideTest, TempoGlideMovesTheDelaysWithoutStepsThroughRubberBand) {
  expectDelaysGlide(test::kRubberBand.makers);
}

// Every switch on and off, beat change, type change and target change fades
// over a few milliseconds: nothing steps, whichever effect runs.
TEST_F(EngineEffectsTest, SwitchingNeverClicks) {
  constexpr double kHalfBeat = 0.5, kOneBeat = 4.0 / 6.0;
  const struct {
    uint8_t type;
    double param;
    double turned;  // the knob while it runs: another beat length for the beat-synced
  } cases[] = {{kFxFilter, -0.8, -0.6},
               {kFxEcho, kHalfBeat, kOneBeat},
               {kFxFlanger, 0.5, 0.7},
               {kFxDelay, kHalfBeat, kOneBeat},
               {kFxPingPong, kHalfBeat, kOneBeat},
               {kFxLowCutEcho, kHalfBeat, kOneBeat},
               {kFxSpiral, kHalfBeat, kOneBeat},
               {kFxReverb, 0.7, 0.4},
               {kFxPhaser, 0.5, 0.7},
               {kFxTrans, kHalfBeat, kOneBeat},
               {kFxPitch, 0.5, 0.6},
               {kFxRoll, kHalfBeat, kOneBeat},
               {kFxHelix, kHalfBeat, kOneBeat},
               {kFxMobiusSaw, kHalfBeat, kOneBeat},
               {kFxMobiusTri, kHalfBeat, kOneBeat}};
  constexpr int64_t kStep = 24 * kSlice;  // 0.256 s between changes
  for (const auto& c : cases) {
    for (bool send : {false, true}) {
      SetUp();
      SCOPED_TRACE(testing::Message() << "type " << int(c.type) << (send ? " send" : " insert"));
      play(0, testSine(4.0));
      post(SET_FX_TYPE, -1, c.type);
      post(SET_FX_SEND, -1, send ? 1 : 0);
      post(SET_FX_PARAM, -1, c.param);
      // The sweep tone's own tone rises to 2 kHz: at half mix it moves less than 0.05.
      post(SET_FX_MIX, -1, c.type >= kFxMobiusSaw ? 0.4 : 0.8);
      std::vector<float> master, deck;
      renderBoth(7 * kStep, master, deck, [&](int64_t at) {
        if (at == kStep) post(SET_FX_TARGET, -1, 0);  // on
        if (at == 2 * kStep) post(SET_FX_PARAM, -1, c.turned);
        if (at == 3 * kStep) post(SET_FX_TYPE, -1, c.type == kFxReverb ? kFxEcho : kFxReverb);
        if (at == 4 * kStep) post(SET_FX_TARGET, -1, FxSlot::kMaster);
        if (at == 5 * kStep) post(SET_FX_TARGET, -1, FxSlot::kOff);
        if (at == 5 * kStep + 7 * kSlice) post(SET_FX_TYPE, -1, c.type);  // while the tail rings
      });
      const Step step = largestStepAt(master);
      EXPECT_LT(step.size, 0.05f) << "at slice " << step.frame / kSlice;
    }
  }
}

// Echo, Delay and Low-cut echo share one delay line: switching among them on
// a held 60 Hz tone, the low cut's own business, steps no more than the tone
// and its echoes do by themselves before and after the switch.
TEST_F(EngineEffectsTest, SwitchingAmongTheDelayTypesNeverClicks) {
  const struct {
    uint8_t from, to;
  } cases[] = {{kFxLowCutEcho, kFxEcho},
               {kFxLowCutEcho, kFxDelay},
               {kFxEcho, kFxLowCutEcho},
               {kFxDelay, kFxLowCutEcho}};
  constexpr int64_t kSwitch = 94 * kSlice;  // about 1 s in, echoes ringing
  constexpr int64_t kSettled = kSwitch + 24 * kSlice;
  for (const auto& c : cases) {
    for (bool send : {false, true}) {
      SetUp();
      SCOPED_TRACE(testing::Message()
                   << int(c.from) << " to " << int(c.to) << (send ? " send" : " insert"));
      play(0, test::sine(60.0, kFxRate, 3 * 48000, 0.5f));
      post(SET_FX_TYPE, -1, c.from);
      post(SET_FX_SEND, -1, send ? 1 : 0);
      post(SET_FX_PARAM, -1, 0.5);  // half a beat
      post(SET_FX_RESONANCE, -1, 0.5);
      post(SET_FX_MIX, -1, 0.8);
      post(SET_FX_TARGET, -1, 0);
      std::vector<float> master, deck;
      renderBoth(kSettled + 48 * kSlice, master, deck, [&](int64_t at) {
        if (at == kSwitch) post(SET_FX_TYPE, -1, c.to);
      });
      const auto stretch = [&](int64_t from, int64_t to) {
        return std::vector<float>(master.begin() + 2 * from, master.begin() + 2 * to);
      };
      const float own = std::max(largestStep(stretch(kSwitch - 48 * kSlice, kSwitch)),
                                 largestStep(stretch(kSettled, kSettled + 48 * kSlice)));
      const Step step = largestStepAt(stretch(kSwitch, kSettled));
      EXPECT_LE(step.size, 1.5f * own) << "at frame " << kSwitch + step.frame;
    }
  }
}

// A three-band kill removes its band: at least 40 dB down in band, the other
// bands untouched; with no band killed the bands add up flat.
TEST_F(EngineEffectsTest, EqKillsRemoveTheirBandAndTheBandsAddUpFlat) {
  const struct {
    const char* name;
    uint16_t kind;
    double gain;
    double hz;
    double mostDb;   // the change at hz, at most ...
    double leastDb;  // ... and at least
  } cases[] = {{"low kill at 50 Hz", SET_EQ_LOW, 0.0, 50.0, -40.0, -400.0},
               {"low kill at 100 Hz", SET_EQ_LOW, 0.0, 100.0, -40.0, -400.0},
               {"low kill keeps 1 kHz", SET_EQ_LOW, 0.0, 1000.0, 0.1, -0.1},
               {"mid kill at 1 kHz", SET_EQ_MID, 0.0, 1000.0, -40.0, -400.0},
               {"mid kill keeps 50 Hz", SET_EQ_MID, 0.0, 50.0, 0.1, -0.1},
               {"high kill at 10 kHz", SET_EQ_HIGH, 0.0, 10000.0, -40.0, -400.0},
               {"high kill keeps 1 kHz", SET_EQ_HIGH, 0.0, 1000.0, 0.1, -0.1},
               {"flat at 30 Hz", SET_EQ_MID, 0.999, 30.0, 0.1, -0.1},
               {"flat at 200 Hz", SET_EQ_MID, 0.999, 200.0, 0.1, -0.1},
               {"flat at 4 kHz", SET_EQ_MID, 0.999, 4000.0, 0.1, -0.1},
               {"flat at 15 kHz", SET_EQ_MID, 0.999, 15000.0, 0.1, -0.1},
               {"a gain of 99 is held to +12 dB", SET_EQ_HIGH, 99.0, 10000.0, 12.05, 11.95}};
  constexpr int64_t kFrames = 90 * kSlice;
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(c.name);
    play(0, test::sine(c.hz, kFxRate, kFrames + 48000, 0.05f));
    post(c.kind, 0, c.gain);
    std::vector<float> master, deck;
    renderBoth(kFrames, master, deck, [](int64_t) {});
    const double level = test::amplitudeAt(deck, 0, c.hz, kFxRate, kFrames / 2, kFrames);
    const double changeDb = test::decibels(level / 0.05);
    EXPECT_LE(changeDb, c.mostDb);
    EXPECT_GE(changeDb, c.leastDb);
  }
}

// The largest magnitude in each stretch of half a period (at least 1 ms) of
// a sine at `hz`: its level as it goes, whatever its phase does.
std::vector<float> peakLevels(const std::vector<float>& out, double hz, int64_t from, int64_t to) {
  const auto window = std::max<int64_t>(48, std::llround(std::ceil(kFxRate / hz / 2)));
  std::vector<float> levels;
  for (int64_t at = from; at + window <= to; at += window) {
    float peak = 0.0f;
    for (int64_t i = at; i < at + window; ++i) peak = std::max(peak, std::fabs(out[2 * i]));
    levels.push_back(peak);
  }
  return levels;
}

// A band leaving flat and coming back: no frequency ever drops more than
// 1 dB below the lower of its steady levels before, between and after.
TEST_F(EngineEffectsTest, EqBandLeavingOrReturningToFlatDipsNoFrequency) {
  const struct {
    const char* name;
    uint16_t kind;
    double gain;
  } bands[] = {{"low to 0.9", SET_EQ_LOW, 0.9},
               {"mid to 0.9", SET_EQ_MID, 0.9},
               {"high to 0.9", SET_EQ_HIGH, 0.9},
               {"mid killed", SET_EQ_MID, 0.0}};
  const double frequencies[] = {43, 130, 310, 730, 1700, 3300, 6100, 11300};
  constexpr int64_t kLeave = 20 * kSlice, kBack = 50 * kSlice, kEnd = 90 * kSlice;
  constexpr int64_t kSettle = 10 * kSlice;  // the tail of each stretch is steady
  for (const auto& band : bands) {
    for (double hz : frequencies) {
      SetUp();
      SCOPED_TRACE(testing::Message() << band.name << " at " << hz << " Hz");
      play(0, test::sine(hz, kFxRate, kEnd + 48000, 0.25f));
      std::vector<float> master, deck;
      renderBoth(kEnd, master, deck, [&](int64_t at) {
        if (at == kLeave) post(band.kind, 0, band.gain);
        if (at == kBack) post(band.kind, 0, 1.0);
      });
      const auto steady = [&](int64_t end) {
        const std::vector<float> l = peakLevels(deck, hz, end - kSettle, end);
        return *std::min_element(l.begin(), l.end());
      };
      const float floor = std::min({steady(kLeave), steady(kBack), steady(kEnd)}) *
                          static_cast<float>(std::pow(10.0, -1.0 / 20.0));
      const std::vector<float> levels = peakLevels(deck, hz, kLeave - kSettle, kEnd);
      const auto lowest = std::min_element(levels.begin(), levels.end());
      EXPECT_GE(*lowest, floor) << "window " << lowest - levels.begin();
    }
  }
}

// Beats of deck 0 at each output frame, from the beat it shows at the start
// of each slice and the 120 BPM it plays at.
struct BeatMap {
  std::vector<double> sliceStart;
  double at(int64_t frame) const {
    return sliceStart[frame / kSlice] + static_cast<double>(frame % kSlice) * 2.0 / kFxRate;
  }
};

// The gate's periods lie on the deck's beat grid whenever it is switched on;
// with quantise it waits for the next beat.
TEST_F(EngineEffectsTest, GatePeriodsLieOnTheBeatGrid) {
  for (bool quantise : {false, true}) {
    SetUp();
    SCOPED_TRACE(quantise ? "quantise" : "free");
    playMaster(0, std::vector<float>(2 * 10 * 48000, 0.5f));
    post(SET_QUANTISE, -1, quantise ? 1 : 0);
    post(SET_FX_TYPE, -1, kFxTrans);
    post(SET_FX_PARAM, -1, 0.5);  // half a beat
    BeatMap beats;
    std::vector<float> master, deck;
    renderBoth(200 * kSlice, master, deck, [&](int64_t at) {
      beats.sliceStart.push_back(snapshot().decks[0].beatPosition);
      if (at == 14 * kSlice) post(SET_FX_TARGET, -1, 0);  // about beat 0.3
    });
    const double onBeat = beats.sliceStart[15];
    ASSERT_GT(onBeat - std::floor(onBeat), 0.2) << "switched on off the grid";
    int rises = 0;
    for (int64_t i = 15 * kSlice + 1; i < 200 * kSlice; ++i) {
      const double beat = beats.at(i);
      if (quantise && beat < 1.0) {
        ASSERT_EQ(deck[2 * i], 0.5f) << "waits for the beat, at " << beat;
      }
      if (deck[2 * i - 2] < 0.25f && deck[2 * i] >= 0.25f) {
        // Half open 96 frames (half a 4 ms edge) after each half-beat line.
        const double intoPeriod = beat - 0.5 * std::floor(beat / 0.5);
        EXPECT_NEAR(intoPeriod, 96.0 * 2.0 / kFxRate, 0.002) << "at beat " << beat;
        ++rises;
      }
    }
    EXPECT_GE(rises, 6);
  }
}

// The roll captures from the next grid line of its length, or with quantise
// from the next beat, not from the press.
TEST_F(EngineEffectsTest, RollCapturesFromTheBeatGrid) {
  const struct {
    bool quantise;
    double spacing;
  } cases[] = {{false, 0.25}, {true, 1.0}};
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(c.quantise ? "quantise" : "free");
    playMaster(0, test::frameIndexSignal(10 * 48000));
    post(SET_QUANTISE, -1, c.quantise ? 1 : 0);
    post(SET_FX_TYPE, -1, kFxRoll);
    post(SET_FX_PARAM, -1, 2.0 / 6.0);  // a quarter beat
    std::vector<float> master, deck;
    renderBoth(120 * kSlice, master, deck, [&](int64_t at) {
      if (at == 14 * kSlice) post(SET_FX_TARGET, -1, 0);  // about beat 0.3
    });
    // The deck plays frame f at beat f / 24000; the loop's first frame shows
    // where the capture began.
    const int64_t lastFrame = 120 * kSlice - 1;
    const float loopStart = *std::min_element(deck.end() - 2 * 6000, deck.end());
    ASSERT_LT(loopStart, deck[2 * lastFrame] - 0.5f) << "looping";
    const double startBeat = loopStart / 24000.0;
    EXPECT_NEAR(startBeat, c.spacing * std::ceil(startBeat / c.spacing - 0.01), 0.002);
    EXPECT_GT(startBeat, 0.3);
  }
}

}  // namespace
}  // namespace zel
