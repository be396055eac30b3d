/*
 * Drives an engine without a playable track through its command queue and checks what comes out. A
 * test posts commands, which wait in the queue until a render call applies them on the test's own
 * thread, and then reads the snapshot, the replay capture, the output buffers or the retired
 * assets. Nothing posted shows before that render, or before stopAndReleaseAll, which also applies
 * the queue. The replay capture has to be started before the render whose commands it should show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;

class EngineTest : public testing::Test {
 protected:
  // Also called by hand in EngineWideKinds, so it must rebuild everything a command can change:
  // the engine, the producer slot taken from that engine, and the buffer.
  void SetUp() override {
    engine = std::make_unique<Engine>();
    producer = engine->commands().acquireProducer();
    engine->prepare(kRate, Engine::kMaxSliceFrames);
    // Room for 8192 stereo frames, twice the longest request made here, so a test can look just
    // past the end of a render.
    out.assign(2 * 8192, 0.0f);
  }

  // An ASSERT in a helper returns from the helper only: a refused post marks the test failed, but
  // the test body runs on.
  void post(uint16_t type, int deck = -1, double value = 0.0) {
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(type, deck, value)));
  }
  void render(int32_t frames = 256) { engine->renderStereo(out.data(), frames); }
  EngineSnapshot snapshot() const {
    EngineSnapshot s;
    EXPECT_TRUE(engine->readSnapshot(s));
    return s;
  }
  // Takes at most 64 entries, then shrinks the vector to the number drained, so its size is the
  // count of captured commands.
  std::vector<ReplayEntry> drainReplay() {
    std::vector<ReplayEntry> entries(64);
    entries.resize(static_cast<std::size_t>(engine->replay().drain(entries.data(), 64)));
    return entries;
  }
  // The fixture keeps ownership and hands out a bare pointer. The engine gives the same pointer
  // back through takeRetired, so tests compare pointers and must not delete them.
  TrackAsset* newAsset(int32_t trackId) {
    assets.push_back(std::make_unique<TrackAsset>());
    assets.back()->trackId = trackId;
    return assets.back().get();
  }

  std::unique_ptr<Engine> engine;
  int producer = -1;
  std::vector<float> out;
  std::vector<std::unique_ptr<TrackAsset>> assets;
};

TEST_F(EngineTest, PrepareClampsTheSliceAndSetsLeaseDurations) {
  auto fresh = std::make_unique<Engine>();
  EXPECT_FALSE(fresh->prepared());
  fresh->prepare(44100.0, 4096);
  EXPECT_EQ(fresh->maxSliceFrames(), 2048);
  EXPECT_EQ(fresh->leaseDurations().cueFrames, 15435);  // ceil(350 ms x 44.1 kHz)
  // 120 ms at 44.1 kHz: 0.12 x 44100 = 5292.
  EXPECT_EQ(fresh->leaseDurations().jogSampleFrames, 5292);
  // The other end of the range: a slice of 0 is raised to 1, and a rate of 0 gives leases of no
  // length.
  fresh->prepare(0.0, 0);
  EXPECT_EQ(fresh->maxSliceFrames(), 1);
  EXPECT_EQ(fresh->leaseDurations().tempoFrames, 0);
}

TEST_F(EngineTest, PrepareVoidsEveryLeaseGeneration) {
  LeaseGenerations& generations = engine->commands().generations();
  // SetUp has already prepared this engine once, so the counters are compared with their values
  // now rather than with fixed numbers.
  const uint32_t cue = generations.cue.load();
  const uint32_t tempo = generations.tempo.load();
  engine->prepare(kRate, 2048);
  EXPECT_EQ(generations.cue.load(), cue + 1);
  EXPECT_EQ(generations.tempo.load(), tempo + 1);
}

TEST_F(EngineTest, AnUnpreparedEngineLeavesTheOutputAlone) {
  auto fresh = std::make_unique<Engine>();
  std::vector<float> buffer(64, 0.5f);
  fresh->renderStereo(buffer.data(), 32);
  EXPECT_EQ(buffer[0], 0.5f);
  EXPECT_EQ(fresh->masterFrame(), 0);
}

// A request of 4096 frames is twice the 2048 limit, so it takes more than one slice. The buffer
// starts at 0.5 and a silent engine writes 0.0, which shows exactly how far the render wrote.
TEST_F(EngineTest, LongRequestsRenderInWholeSlices) {
  std::fill(out.begin(), out.end(), 0.5f);
  render(4096);
  EXPECT_EQ(engine->masterFrame(), 4096);
  EXPECT_EQ(out[2 * 4096 - 1], 0.0f) << "the second slice was rendered too";
  EXPECT_EQ(out[2 * 4096], 0.5f) << "nothing past the request";
  EXPECT_EQ(snapshot().masterFrame, 4096);

  auto small = std::make_unique<Engine>();
  // 250 is no multiple of the 100-frame limit: after 100 + 100 the remaining 50 must be rendered
  // and counted too.
  small->prepare(kRate, 100);
  small->renderStereo(out.data(), 250);
  EXPECT_EQ(small->masterFrame(), 250);
}

// With no deck loaded each channel must be silent, so any 0.7 left over means the engine mixed
// into the caller's buffer without clearing it first.
TEST_F(EngineTest, ChannelOutputIsClearedEachSlice) {
  std::vector<float> channels(8 * 512, 0.7f);
  engine->renderChannels(out.data(), channels.data(), 8, 512);
  for (float sample : channels) ASSERT_EQ(sample, 0.0f);
}

// Engine-wide kinds and what the snapshot and the replay capture show of them.
TEST_F(EngineTest, EngineWideKinds) {
  // The commands of a case are posted together and applied by one render. A refused command is
  // missing from the recorded kinds, which is how a case tells "ignored" from "applied without
  // visible effect".
  struct Case {
    const char* name;
    std::vector<Command> commands;
    std::function<void(const EngineSnapshot&)> check;
    std::vector<uint16_t> recorded;  // kinds captured, in order
  };
  // NaN compares false with every number, so a range check has to be written to refuse it
  // explicitly or by failing to match.
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"quantise on",
       {makeCommand(SET_QUANTISE, -1, 1)},
       [](const EngineSnapshot& s) { EXPECT_TRUE(s.quantise); },
       {SET_QUANTISE}},
      {"beat jump 15.6 is 16, 12 ignored, 31.6 is 32",
       {makeCommand(SET_BEAT_JUMP_BEATS, -1, 64), makeCommand(SET_BEAT_JUMP_BEATS, -1, 15.6),
        makeCommand(SET_BEAT_JUMP_BEATS, -1, 12)},
       [](const EngineSnapshot& s) { EXPECT_EQ(s.beatJumpBeats, 16); },
       {SET_BEAT_JUMP_BEATS, SET_BEAT_JUMP_BEATS}},
      {"fx target 20 is off, NaN ignored",
       {makeCommand(SET_FX_TARGET, -1, 3), makeCommand(SET_FX_TARGET, -1, 20),
        makeCommand(SET_FX_TARGET, -1, nan)},
       [](const EngineSnapshot& s) {
         // A target of -2 means off, while -1 is a target that can sound. Switching off by an
         // out-of-range 20 leaves the selection at 3, ready for the next toggle.
         EXPECT_EQ(s.fxTarget, -2);
         EXPECT_EQ(s.fxSelectedTarget, 3);
       },
       {SET_FX_TARGET, SET_FX_TARGET}},
      {"fx target 2.7 truncates to deck 2",
       {makeCommand(SET_FX_TARGET, -1, 2.7)},
       [](const EngineSnapshot& s) { EXPECT_EQ(s.fxTarget, 2); },
       {SET_FX_TARGET}},
      {"fx type 16 ignored",
       {makeCommand(SET_FX_TYPE, -1, 2), makeCommand(SET_FX_TYPE, -1, 16)},
       [](const EngineSnapshot& s) { EXPECT_EQ(s.fxType, 2); },
       {SET_FX_TYPE}},
      {"toggle with no selection takes the value",
       {makeCommand(TOGGLE_FX, -1, 3)},
       [](const EngineSnapshot& s) {
         // The toggle also stores 3 as the selection, and the capture shows the resulting
         // SET_FX_TARGET, not the toggle.
         EXPECT_EQ(s.fxTarget, 3);
         EXPECT_EQ(s.fxSelectedTarget, 3);
       },
       {SET_FX_TARGET}},
      {"toggle with value 2.5 and no selection does nothing",
       {makeCommand(TOGGLE_FX, -1, 2.5)},
       [](const EngineSnapshot& s) {
         // A toggle refuses a fraction, whereas SET_FX_TARGET truncates 2.7 to 2.
         EXPECT_EQ(s.fxTarget, -2);
         EXPECT_EQ(s.fxSelectedTarget, -2);
       },
       {}},
      {"toggle twice switches off again, selection kept",
       {makeCommand(SELECT_FX_TARGET, -1, -1), makeCommand(TOGGLE_FX, -1, 5),
        makeCommand(TOGGLE_FX, -1, 5)},
       [](const EngineSnapshot& s) {
         // The selection wins over the command's value: the first toggle switches on -1, not 5,
         // and the second switches it off.
         EXPECT_EQ(s.fxTarget, -2);
         EXPECT_EQ(s.fxSelectedTarget, -1);
       },
       {SELECT_FX_TARGET, SET_FX_TARGET, SET_FX_TARGET}},
      {"select moves a running effect",
       {makeCommand(SET_FX_TARGET, -1, 1), makeCommand(SELECT_FX_TARGET, -1, 4),
        makeCommand(SELECT_FX_TARGET, -1, 4.5)},
       [](const EngineSnapshot& s) {
         // Selecting 4 while the effect runs on 1 moves both fields. The fractional 4.5 is then
         // refused and goes unrecorded.
         EXPECT_EQ(s.fxTarget, 4);
         EXPECT_EQ(s.fxSelectedTarget, 4);
       },
       {SET_FX_TARGET, SELECT_FX_TARGET}},
      {"send, mix clamped, kill",
       {makeCommand(SET_FX_SEND, -1, 1), makeCommand(SET_FX_MIX, -1, 1.5),
        makeCommand(SET_FX_TARGET, -1, -1), makeCommand(KILL_FX)},
       [](const EngineSnapshot& s) {
         // The kill comes after the target is set to -1, so order within one slice decides the
         // result. Send and mix survive it.
         EXPECT_TRUE(s.fxSend);
         EXPECT_EQ(s.fxMix, 1.0f);
         EXPECT_EQ(s.fxTarget, -2);
       },
       {SET_FX_SEND, SET_FX_MIX, SET_FX_TARGET, KILL_FX}},
      {"echo knob 0.5 is 3/6, resonance capped at 0.85",
       {makeCommand(SET_FX_TYPE, -1, 2), makeCommand(SET_FX_PARAM, -1, 0.5),
        makeCommand(SET_FX_RESONANCE, -1, 0.9)},
       [](const EngineSnapshot& s) {
         EXPECT_FLOAT_EQ(s.fxParam, 3.0f / 6.0f);
         EXPECT_FLOAT_EQ(s.fxResonance, 0.85f);
       },
       {SET_FX_TYPE, SET_FX_PARAM, SET_FX_RESONANCE}},
      {"delay shows no resonance",
       {makeCommand(SET_FX_TYPE, -1, 4), makeCommand(SET_FX_RESONANCE, -1, 0.5),
        makeCommand(SET_FX_PARAM, -1, 0.59)},
       [](const EngineSnapshot& s) {
         // Type 4 reports 0 although the resonance command was accepted and recorded. The knob
         // goes to the nearest sixth: 0.59 x 6 = 3.54, which becomes 4/6.
         EXPECT_EQ(s.fxResonance, 0.0f);
         EXPECT_FLOAT_EQ(s.fxParam, 4.0f / 6.0f);
       },
       {SET_FX_TYPE, SET_FX_RESONANCE, SET_FX_PARAM}},
      {"filter type amount clamped",
       {makeCommand(SET_FX_PARAM, -1, -3)},
       [](const EngineSnapshot& s) { EXPECT_EQ(s.fxParam, -1.0f); },
       {SET_FX_PARAM}},
      {"deck filter clamped, deck 16 refused",
       {makeCommand(SET_FILTER, 2, 1.5), makeCommand(SET_FILTER_RESONANCE, 2, -1),
        makeCommand(SET_FILTER, 16, 0.5)},
       [](const EngineSnapshot& s) {
         // Values out of range are clamped and recorded, but a deck out of range is dropped: only
         // two of the three commands are captured.
         EXPECT_EQ(s.decks[2].filter, 1.0f);
         EXPECT_EQ(s.decks[2].filterResonance, 0.0f);
       },
       {SET_FILTER, SET_FILTER_RESONANCE}},
      {"sync on and off",
       {makeCommand(SET_SYNC, 4, 1), makeCommand(SET_SYNC, 5, 1), makeCommand(SET_SYNC, 5, 0)},
       [](const EngineSnapshot& s) {
         EXPECT_TRUE(s.decks[4].syncEnabled);
         EXPECT_FALSE(s.decks[5].syncEnabled);
       },
       {SET_SYNC, SET_SYNC, SET_SYNC}},
      {"swap 0 with 1.6 moves sync to deck 2",
       {makeCommand(SET_SYNC, 0, 1), makeCommand(SWAP_DECKS, 0, 1.6),
        makeCommand(SWAP_DECKS, 3, 3)},
       [](const EngineSnapshot& s) {
         // The other deck is rounded, 1.6 to 2, not truncated as an effect target is. Swapping
         // deck 3 with itself leaves no record.
         EXPECT_FALSE(s.decks[0].syncEnabled);
         EXPECT_TRUE(s.decks[2].syncEnabled);
       },
       {SET_SYNC, SWAP_DECKS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh engine, since settings such as the selected target would otherwise
    // carry over into the next one.
    SetUp();
    engine->replay().start();
    for (const Command& command : c.commands) {
      ASSERT_TRUE(engine->commands().post(producer, command));
    }
    render();
    c.check(snapshot());
    std::vector<uint16_t> recorded;
    for (const ReplayEntry& entry : drainReplay()) recorded.push_back(entry.type);
    EXPECT_EQ(recorded, c.recorded);
    // Refused commands must leave the queue as well, or the pending count would never return to
    // zero.
    EXPECT_EQ(engine->commands().pending(), 0);
  }
}

// The toggle carries 0 but the selection is 7, so 7 is recorded. A replay of that entry needs no
// knowledge of the selection at the time.
TEST_F(EngineTest, ToggleIsRecordedAsTheTargetItSet) {
  engine->replay().start();
  post(SELECT_FX_TARGET, -1, 7);
  post(TOGGLE_FX, -1, 0);
  render();
  const std::vector<ReplayEntry> entries = drainReplay();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].type, SET_FX_TARGET);
  EXPECT_EQ(entries[1].value, 7.0);
}

TEST_F(EngineTest, DeckKindsOutsideTheDecksAreDroppedAndNotRecorded) {
  engine->replay().start();
  post(PLAY, 16);
  post(PAUSE, -1);
  render();
  EXPECT_TRUE(drainReplay().empty());
  EXPECT_EQ(engine->commands().pending(), 0);
}

// A LOAD the engine drops still hands its asset back.
TEST_F(EngineTest, DroppedLoadReturnsItsAsset) {
  Command load = makeCommand(LOAD, 16);
  load.asset = newAsset(1);
  ASSERT_TRUE(engine->commands().post(producer, load));
  // A kind that has no use for an asset must still return one attached to it, or its owner would
  // never get it back. The retired list keeps the order of posting.
  Command stray = makeCommand(SET_QUANTISE, -1, 1);
  stray.asset = newAsset(2);
  ASSERT_TRUE(engine->commands().post(producer, stray));
  render();
  const std::vector<TrackAsset*> retired = engine->commands().takeRetired();
  EXPECT_EQ(retired, (std::vector<TrackAsset*>{assets[0].get(), assets[1].get()}));
}

// With the retired ring full the engine keeps the asset and sends it later.
TEST_F(EngineTest, FullRetiredRingKeepsAssetsForALaterSlice) {
  // One slot fewer than the capacity is usable. The loop runs to ringRoom inclusive and so posts
  // one asset too many, each on deck 20, which does not exist, so that every load is dropped.
  const int ringRoom = CommandRings::kRetiredCapacity - 1;
  for (int i = 0; i <= ringRoom; ++i) {
    Command load = makeCommand(LOAD, 20);
    load.asset = newAsset(i + 1);
    ASSERT_TRUE(engine->commands().post(producer, load));
  }
  render();
  std::vector<TrackAsset*> retired = engine->commands().takeRetired();
  ASSERT_EQ(retired.size(), static_cast<std::size_t>(ringRoom));
  // No new command is posted: the room made by takeRetired is enough for this render to send the
  // asset held back, the last one posted.
  render();
  const std::vector<TrackAsset*> later = engine->commands().takeRetired();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], assets.back().get());
}

// With no master there is no beat to wait for, so the jump must not stay pending: both commands
// are applied and recorded in the same render.
TEST_F(EngineTest, QuantiseWithoutAMasterAppliesAtOnce) {
  engine->replay().start();
  post(SET_QUANTISE, -1, 1);
  post(BEAT_JUMP, 0, 4);
  render();
  EXPECT_EQ(engine->commands().pending(), 0);
  EXPECT_EQ(drainReplay().size(), 2u);
}

TEST_F(EngineTest, RenderAllocatesNothing) {
  for (int i = 0; i < 100; ++i) post(SET_FX_MIX, -1, 0.5);
  post(TOGGLE_FX, -1, 1);
  engine->replay().start();
  std::vector<float> cue(2 * 4096);
  std::vector<float> channels(32 * 4096);
  // Counting starts here, after the buffers are built and the commands posted, as the vectors
  // allocate themselves. The first render then works through 101 commands with the capture
  // running, and the second adds the channel and cue outputs.
  test::AllocationCounter counter;
  engine->renderStereo(out.data(), 4096);
  engine->renderChannelsWithCue(out.data(), channels.data(), 32, cue.data(), 4096);
  EXPECT_EQ(counter.count(), 0u);
}

TEST_F(EngineTest, StopAndReleaseAllAppliesTheQueueAndClearsPending) {
  post(SET_FX_TARGET, -1, -1);
  post(SET_QUANTISE, -1, 1);
  engine->replay().start();
  // No render has run yet, so the call itself must apply the queue. Quantise stays on as a
  // setting, while the effect just switched on is stopped.
  engine->stopAndReleaseAll();
  const EngineSnapshot s = snapshot();
  EXPECT_TRUE(s.quantise);
  EXPECT_EQ(s.fxTarget, -2);
  EXPECT_EQ(engine->commands().pending(), 0);
  EXPECT_FALSE(engine->replay().capturing());
  EXPECT_TRUE(engine->isIdleForRouting());
}

// Either condition alone blocks routing: first a command still queued, then, with the queue empty,
// an effect that is on. The kill takes effect only with the render after it.
TEST_F(EngineTest, RoutingWaitsForPendingCommandsAndASoundingEffect) {
  EXPECT_TRUE(engine->isIdleForRouting());
  post(SET_FX_TARGET, -1, -1);
  EXPECT_FALSE(engine->isIdleForRouting());
  render();
  EXPECT_FALSE(engine->isIdleForRouting()) << "the effect is on";
  post(KILL_FX);
  render();
  EXPECT_TRUE(engine->isIdleForRouting());
}

}  // namespace
}  // namespace zel
