// The unit's mixing, routing state and command rules, measured on its output.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/effects/EffectSignals.h"
#include "engine/effects/FxSlot.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

using test::kFxBlock;
using test::kFxRate;

// The knob picks one of seven lengths, at k/6 for k from 0 to 6. Position 4 makes the first echo
// land 24000 frames after its input, the number the echo tests below check for.
constexpr float kOneBeatKnob = 4.0f / 6.0f;

// Routed and faded in fully before the first block a test feeds.
FxSlot makeSlot(uint8_t type, int32_t target = 0, bool send = false) {
  FxSlot slot;
  // The slot is prepared for blocks of kFxBlock frames. Longer blocks are ignored, as
  // WithoutRoomForTheBlockNothingHappens checks.
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(type);
  slot.setTarget(target);
  slot.setSend(send);
  slot.setParam(kOneBeatKnob);
  // Fades advance with beginSlice, so two slices are run without audio. Without them a test's
  // first samples would meet a partial fade, and exact checks at frame 0 would not hold.
  slot.beginSlice(kFxBlock);
  slot.beginSlice(kFxBlock);
  return slot;
}

// After a change of routing: the old effect faded out, the new one in.
void settle(FxSlot& slot) {
  for (int i = 0; i < 3; ++i) slot.beginSlice(kFxBlock);
}

// Buffers are interleaved stereo, so n frames are 2 * n floats. Each block opens with beginSlice
// before insert works on it in place; taking the signal by value leaves the caller's copy dry for
// comparison.
std::vector<float> insertAll(FxSlot& slot, std::vector<float> signal) {
  return test::runBlocks(std::move(signal), [&](float* b, int32_t n) {
    slot.beginSlice(n);
    slot.insert(b, n);
  });
}

// After switching off, what the tail path adds for `frames`.
std::vector<float> tailFor(FxSlot& slot, int64_t frames) {
  return test::runBlocks(std::vector<float>(2 * frames, 0.0f), [&](float* b, int32_t n) {
    slot.beginSlice(n);
    // A false return from tail means there is nothing to play, so the block is set to silence here
    // rather than relying on what the buffer holds.
    if (!slot.tail(b, n)) std::fill_n(b, 2 * n, 0.0f);
  });
}

TEST(FxSlotTest, EchoInsertKeepsTheDryLevelAndAddsEchoesAtTheMix) {
  for (float mix : {1.0f, 0.5f, 0.25f}) {
    FxSlot slot = makeSlot(kFxEcho);
    slot.setMix(mix);
    // 30000 frames hold the first echo at 24000 but end before a second one could come at 48000.
    const std::vector<float> out = insertAll(slot, test::impulse(30000, 0, 1.0f, 1.0f));
    EXPECT_EQ(out[0], 1.0f) << mix;
    // Frame 24000 starts at index 2 * 24000, its left sample. The mix scales only the echo: at
    // 0.25 the dry impulse stays 1.0 and the echo is 0.25.
    EXPECT_FLOAT_EQ(out[2 * 24000], mix) << mix;
  }
}

TEST(FxSlotTest, FilterInsertCrossfadesAndAtFullMixWorksInPlace) {
  const std::vector<float> dry = test::sine(3000.0, kFxRate, 4096);
  // A separate filter with the same rate and amount gives the fully wet signal. Both it and the
  // slot's filter start without having heard any audio, so their outputs can be compared sample by
  // sample.
  ResonantFilter reference;
  reference.setSampleRate(kFxRate);
  reference.setAmount(-0.7f);
  const std::vector<float> filtered =
      test::runBlocks(dry, [&](float* b, int32_t n) { reference.run(b, n); });
  for (float mix : {0.5f, 1.0f, 0.2f}) {
    FxSlot slot = makeSlot(kFxFilter);
    slot.setParam(-0.7f);
    slot.setMix(mix);
    const std::vector<float> out = insertAll(slot, dry);
    for (size_t i = 0; i < out.size(); ++i) {
      // Unlike the echo, the filter gives up dry level as the mix rises: at 0.2 the output is 0.8
      // of the dry sample plus 0.2 of the filtered one.
      ASSERT_NEAR(out[i], dry[i] * (1 - mix) + filtered[i] * mix, 1e-6f) << mix << " at " << i;
    }
  }
}

TEST(FxSlotTest, SendReturnsOnlyTheWetSignal) {
  FxSlot slot = makeSlot(kFxEcho, 2, true);
  slot.setMix(0.5f);
  std::vector<float> deck = test::impulse(30000, 0, 1.0f, 1.0f);
  std::vector<float> wet(2 * kFxBlock);
  std::vector<float> returned;
  for (int64_t at = 0; at < 30000; at += kFxBlock) {
    // The last block is cut to the frames left, so deck is not read past its end.
    const auto n = static_cast<int32_t>(std::min<int64_t>(kFxBlock, 30000 - at));
    slot.beginSlice(n);
    // Order matters: the send buffer is emptied, the deck is added, and then the return is taken.
    // Without the clear, input from the previous block would still be in the sum.
    slot.clearSend(n);
    slot.addToSend(deck.data() + 2 * at, n);
    ASSERT_TRUE(slot.sendReturn(wet.data(), n));
    returned.insert(returned.end(), wet.begin(), wet.begin() + 2 * n);
  }
  EXPECT_EQ(returned[0], 0.0f) << "no dry signal in the return";
  EXPECT_FLOAT_EQ(returned[2 * 24000], 0.5f);
  EXPECT_EQ(deck[0], 1.0f) << "the deck's own signal is untouched";
}

TEST(FxSlotTest, SwitchingOffLetsDelaysRingAndStopsTheRest) {
  const struct {
    const char* name;
    uint8_t type;
    bool rings;
  } cases[] = {{"echo", kFxEcho, true},          {"delay", kFxDelay, true},
               {"ping-pong", kFxPingPong, true}, {"low-cut echo", kFxLowCutEcho, true},
               {"spiral", kFxSpiral, true},      {"filter", kFxFilter, false}};
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(c.type);
    if (c.type == kFxFilter) slot.setParam(-0.5f);
    insertAll(slot, test::sine(1000.0, kFxRate, 2048));
    slot.setTarget(FxSlot::kOff);
    // Asked before another slice runs, so the answer must be right as soon as the target changes.
    EXPECT_EQ(slot.hasTail(), c.rings) << c.name;
    const std::vector<float> tail = tailFor(slot, 48000);
    EXPECT_EQ(test::spikes(tail, 0, 1e-3f).empty(), !c.rings) << c.name;
  }
}

// Switching off with setTarget lets an echo ring, while kill must drop it. The threshold of 0 lets
// no remainder pass, and 48000 frames reach well past the echo due at 24000.
TEST(FxSlotTest, KillStopsTheRepeatsAtOnce) {
  FxSlot slot = makeSlot(kFxEcho);
  insertAll(slot, test::impulse(2048, 0, 1.0f, 1.0f));
  slot.kill();
  EXPECT_EQ(slot.target(), FxSlot::kOff);
  EXPECT_FALSE(slot.hasTail());
  const std::vector<float> tail = tailFor(slot, 48000);
  EXPECT_TRUE(test::spikes(tail, 0, 0.0f).empty());
}

// A change of type, send mode or target fades the echo's input out and
// lets what it holds ring on, instead of cutting it.
TEST(FxSlotTest, ChangingTypeSendOrTargetLetsTheEchoesRingOut) {
  const struct {
    const char* name;
    void (*change)(FxSlot&);
  } cases[] = {
      {"type", [](FxSlot& s) { s.setType(kFxReverb); }},
      {"send", [](FxSlot& s) { s.setSend(true); }},
      {"target", [](FxSlot& s) { s.setTarget(3); }},
      {"off", [](FxSlot& s) { s.setTarget(FxSlot::kOff); }},
  };
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(kFxEcho);
    insertAll(slot, test::impulse(1024, 0, 1.0f, 1.0f));
    // The impulse is already inside the echo but its first repeat is still to come, so whatever is
    // heard later must come from the held sound.
    c.change(slot);
    EXPECT_TRUE(slot.hasTail()) << c.name;
    std::vector<float> heard;
    std::vector<float> block(2 * kFxBlock), wet(2 * kFxBlock);
    for (int64_t at = 1024; at < 30000; at += kFxBlock) {
      std::fill(block.begin(), block.end(), 0.0f);
      auto hear = [&] {
        for (size_t i = 0; i < block.size(); ++i) block[i] += wet[i];
      };
      // The loop follows routedTarget and routedSend after each slice, not the values just
      // requested, because the route in effect may lag behind during the fade.
      slot.beginSlice(kFxBlock);
      // Whichever deck it is routed to plays silence now.
      if (slot.routedTarget() != FxSlot::kOff && slot.routedSend()) {
        slot.clearSend(kFxBlock);
        if (slot.sendReturn(wet.data(), kFxBlock)) hear();
      } else if (slot.routedTarget() != FxSlot::kOff) {
        slot.insert(block.data(), kFxBlock);
      }
      // The tail is mixed in besides the current route, so the new effect and the old echoes can
      // sound in the same block.
      if (slot.tail(wet.data(), kFxBlock)) hear();
      heard.insert(heard.end(), block.begin(), block.end());
    }
    const std::vector<test::Spike> found = test::spikes(heard, 0, 1e-3f);
    ASSERT_EQ(found.size(), 1u) << c.name << ": the first echo rings out";
    // Recording starts 1024 frames after the impulse, so that offset is added back: a spike near
    // 22976 in heard is the echo at 24000.
    EXPECT_NEAR(found[0].centre + 1024, 24000.0, 0.5) << c.name;
  }
  FxSlot slot = makeSlot(kFxEcho);
  insertAll(slot, test::impulse(1024, 0, 1.0f, 1.0f));
  // These repeat the values makeSlot already set, so they must not count as a change of routing.
  slot.setSend(false);
  slot.setTarget(0);
  EXPECT_TRUE(slot.hasTail()) << "no change, no reset";
}

TEST(FxSlotTest, BeatKnobSnapsToSevenLengths) {
  const struct {
    float value;
    float knob;
    // The knob is clamped to 0..1 and rounded to the nearest sixth: 0.55 * 6 = 3.3 gives 3, 0.59 *
    // 6 = 3.54 gives 4, and -2 gives 0. Each step doubles the length, from 1500 frames up to
    // 96000.
    double echoFrame;
  } cases[] = {{0.5f, 3.0f / 6, 12000.0}, {0.55f, 3.0f / 6, 12000.0}, {0.59f, 4.0f / 6, 24000.0},
               {0.0f, 0.0f, 1500.0},      {1.0f, 1.0f, 96000.0},      {-2.0f, 0.0f, 1500.0}};
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(kFxDelay);
    slot.setParam(c.value);
    EXPECT_FLOAT_EQ(slot.beatKnob(), c.knob) << c.value;
    // 100000 frames leave room for the longest length, 96000. At the shortest, the single spike
    // also shows that this type does not repeat its echo.
    const std::vector<float> out = insertAll(slot, test::impulse(100000, 0, 1.0f, 1.0f));
    const std::vector<test::Spike> found = test::spikes(out, 0, 1e-6f, 1);
    ASSERT_EQ(found.size(), 1u) << c.value;
    EXPECT_EQ(found[0].centre, c.echoFrame) << c.value;
  }
}

TEST(FxSlotTest, NewTypeTakesTheKnobsLength) {
  FxSlot slot = makeSlot(kFxEcho);
  slot.setParam(0.5f);  // half a beat
  slot.setType(kFxPingPong);
  // Set after setType because resonance goes to the current type; before it, the value would land
  // on the echo's feedback instead.
  slot.setResonance(0.0f);
  // The type change has to fade through before the impulse is fed, or the new effect would not
  // receive it at full level.
  settle(slot);
  const std::vector<float> out = insertAll(slot, test::impulse(20000, 0, 0.0f, 1.0f));
  const std::vector<test::Spike> found = test::spikes(out, 0, 1e-6f, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].centre, 12000.0);
}

TEST(FxSlotTest, IdleRules) {
  const struct {
    const char* name;
    uint8_t type;
    int32_t target;
    float mix;
    float param;
    // Idle depends on the type as well as the knob: close to 0 the filter does nothing, with the
    // limit somewhere between 0.01 and 0.02, while a spiral at 0 still has a delay to run.
    bool idle;
  } cases[] = {
      {"off", kFxEcho, FxSlot::kOff, 1.0f, kOneBeatKnob, true},
      {"none", kFxNone, 0, 1.0f, 0.0f, true},
      {"mix 0", kFxEcho, 0, 0.0f, kOneBeatKnob, true},
      {"echo on the master", kFxEcho, FxSlot::kMaster, 1.0f, kOneBeatKnob, false},
      {"filter at 0.01", kFxFilter, 0, 1.0f, 0.01f, true},
      {"filter at -0.02", kFxFilter, 0, 1.0f, -0.02f, false},
      {"spiral", kFxSpiral, 5, 0.3f, 0.0f, false},
  };
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(c.type, c.target);
    slot.setMix(c.mix);
    slot.setParam(c.param);
    EXPECT_EQ(slot.isIdle(), c.idle) << c.name;
  }
}

TEST(FxSlotTest, IdleSlotLeavesTheSignalAlone) {
  for (uint8_t type : {kFxNone, kFxFilter}) {
    FxSlot slot = makeSlot(type);
    slot.setParam(0.0f);
    std::vector<float> wet(2 * kFxBlock, 7.0f);
    std::vector<float> signal = test::sine(500.0, kFxRate, kFxBlock);
    // Compared for exact equality, so an idle insert may not even round the samples.
    EXPECT_EQ(insertAll(slot, signal), signal) << int(type);
    slot.setSend(true);
    slot.clearSend(kFxBlock);
    slot.addToSend(signal.data(), kFxBlock);
    // A false return tells the caller to add nothing. Returning the input here would double the
    // deck's own signal.
    EXPECT_FALSE(slot.sendReturn(wet.data(), kFxBlock)) << int(type) << ": no dry copy returned";
  }
}

TEST(FxSlotTest, WithoutRoomForTheBlockNothingHappens) {
  FxSlot slot = makeSlot(kFxEcho);
  std::vector<float> signal = test::impulse(kFxBlock * 2, 0, 1.0f, 1.0f);
  std::vector<float> copy = signal;
  // Twice the prepared block size: the call must leave the buffer as it was rather than process
  // part of it.
  slot.insert(copy.data(), kFxBlock * 2);
  EXPECT_EQ(copy, signal);
  EXPECT_FALSE(slot.sendReturn(copy.data(), kFxBlock * 2));
  // A null buffer and a zero length have no output to check; the test only needs these calls to
  // return normally.
  slot.insert(nullptr, kFxBlock);
  slot.insert(copy.data(), 0);
}

TEST(FxSlotTest, ResonanceIsRoutedPerType) {
  const struct {
    uint8_t type;
    float set;
    // Values are limited per type: the feedback delays stop at 0.85, and kFxTrans stays within
    // 0.05 to 0.95. Types that take no resonance report 0 whatever is set.
    float shown;
  } cases[] = {{kFxFilter, 0.7f, 0.7f},    {kFxEcho, 0.9f, 0.85f},   {kFxLowCutEcho, 0.3f, 0.3f},
               {kFxPingPong, 2.0f, 0.85f}, {kFxSpiral, -1.0f, 0.0f}, {kFxDelay, 0.5f, 0.0f},
               {kFxTrans, 0.99f, 0.95f},   {kFxTrans, 0.0f, 0.05f},  {kFxNone, 0.5f, 0.0f}};
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(c.type);
    slot.setResonance(c.set);
    EXPECT_FLOAT_EQ(slot.reportedResonance(), c.shown) << int(c.type) << " " << c.set;
  }
  FxSlot slot = makeSlot(kFxEcho);
  slot.setResonance(0.2f);
  slot.setType(kFxPingPong);
  // The echo's 0.2 must not carry over; 0.4 is the ping-pong's own untouched starting value.
  EXPECT_FLOAT_EQ(slot.reportedResonance(), 0.4f) << "each delay keeps its own feedback";
}

TEST(FxSlotTest, LowCutEchoLosesItsBass) {
  const struct {
    double hz;
    double minGain;
    double maxGain;
  } cases[] = {{50.0, 0.0, 0.15}, {5000.0, 0.95, 1.01}};
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(kFxLowCutEcho);
    slot.setResonance(0.0f);
    slot.setParam(0.0f);  // 1/16 beat: the echo follows the sine closely
    std::vector<float> signal = test::sine(c.hz, kFxRate, 48000, 0.5f);
    const std::vector<float> out = insertAll(slot, signal);
    std::vector<float> wet(out.size());
    // Insert keeps the dry signal at full level for this type, so subtracting the input leaves
    // just the echo.
    for (size_t i = 0; i < out.size(); ++i) wet[i] = out[i] - signal[i];
    // Only the second half is measured, long after the first echo at 1500 frames, so the start
    // does not disturb the reading. Dividing by the input amplitude of 0.5 turns it into a gain.
    const double gain = test::amplitudeAt(wet, 0, c.hz, kFxRate, 24000, 48000) / 0.5;
    EXPECT_GE(gain, c.minGain) << c.hz;
    EXPECT_LE(gain, c.maxGain) << c.hz;
  }
}

TEST(FxSlotTest, ProcessingAllocatesNothing) {
  for (uint8_t type = 0; type < FxSlot::kTypeCount; ++type) {
    for (bool send : {false, true}) {
      FxSlot slot = makeSlot(type);
      slot.setParam(type == kFxFilter ? 0.6f : kOneBeatKnob);
      slot.setSend(send);
      std::vector<float> block = test::sine(440.0, kFxRate, kFxBlock);
      std::vector<float> wet(2 * kFxBlock);
      // Created after the slot and the buffers, so their own allocations are not counted.
      test::AllocationCounter counter;
      for (int i = 0; i < 8; ++i) {
        slot.beginSlice(kFxBlock);
        // Both the insert and the send calls run whatever the mode, so the path not in use is
        // checked for allocations too.
        slot.insert(block.data(), kFxBlock);
        slot.clearSend(kFxBlock);
        slot.addToSend(block.data(), kFxBlock);
        slot.sendReturn(wet.data(), kFxBlock);
      }
      // Switching off is counted as well, since the fade and the tail run during playback.
      slot.setTarget(FxSlot::kOff);
      slot.beginSlice(kFxBlock);
      slot.tail(wet.data(), kFxBlock);
      EXPECT_EQ(counter.count(), 0u) << int(type);
    }
  }
}

}  // namespace
}  // namespace zel
