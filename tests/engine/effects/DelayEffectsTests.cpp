// The delay family measured from its output: impulses come back at the delay
// time, each repeat at the feedback, and the tail ends after its silence.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/effects/DelayEffect.h"
#include "engine/effects/EffectSignals.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/PingPongDelay.h"
#include "engine/effects/SpiralDelay.h"

namespace zel {
namespace {

using test::kFxRate;
using test::Spike;
using test::spikes;

// At the rig's 120 BPM a beat lasts half a second, so at 48 kHz this knob position gives the 24000
// frames that the expected echo times below are built on.
constexpr float kOneBeatKnob = 4.0f / 6.0f;

// The unit on deck 0 as an insert at 120 BPM, 48 kHz.
struct InsertRig {
  explicit InsertRig(uint8_t type, float knob = kOneBeatKnob, float resonance = 0.9f) {
    slot.prepare(test::kFxBlock, kFxRate);
    slot.setType(type);
    slot.setTarget(0);
    slot.setParam(knob);
    slot.setResonance(resonance);
    slot.setTempo(120.0);
    slot.beginSlice(test::kFxBlock);  // faded in before the signal starts
  }
  // Opens a slice of the same length before processing it, because fades advance slice by slice.
  // The block is overwritten with the output.
  void insert(float* block, int32_t frames) {
    slot.beginSlice(frames);
    slot.insert(block, frames);
  }
  // Keeps the slot's state between blocks, so echoes cross block borders. The last block may be
  // shorter: 144100 frames make 281 blocks of 512 and one of 228.
  std::vector<float> run(std::vector<float> signal) {
    return test::runBlocks(std::move(signal), [this](float* b, int32_t n) { insert(b, n); });
  }
  FxSlot slot;
};

TEST(DelayEffectsTest, EchoRepeatsEveryDelayTimeAtTheFeedback) {
  InsertRig rig(kFxEcho);
  // The 100 extra frames leave room for the sixth repeat, which lands on frame 144000.
  const std::vector<float> out = rig.run(test::impulse(6 * 24000 + 100, 0, 1.0f, 1.0f));
  const std::vector<Spike> found = spikes(out, 0, 1e-4f);
  ASSERT_EQ(found.size(), 7u) << "the dry impulse and six repeats";
  // The first repeat comes back at full level; feedback applies from the second on, giving 1,
  // 0.85, 0.7225 and so on.
  float expected = 1.0f;
  for (size_t i = 1; i < found.size(); ++i) {
    EXPECT_EQ(found[i].centre, 24000.0 * i);
    EXPECT_NEAR(found[i].sum, expected, 1e-5) << "repeat " << i;
    expected *= 0.85f;  // 0.9 is held to 0.85
  }
}

TEST(DelayEffectsTest, DelayRepeatsOnceWhileItsFeedbackStays) {
  // Starts as Echo so that 0.4 is stored as its feedback before the type changes; the last check
  // needs that value.
  InsertRig rig(kFxEcho, kOneBeatKnob, 0.4f);
  rig.slot.setType(kFxDelay);
  rig.slot.setResonance(0.7f);                                      // ignored by Delay
  for (int i = 0; i < 3; ++i) rig.slot.beginSlice(test::kFxBlock);  // Echo faded out, Delay in
  // Four delay times long, so unwanted repeats at 48000 and 72000 would be found too.
  const std::vector<float> out = rig.run(test::impulse(4 * 24000, 0, 1.0f, 1.0f));
  const std::vector<Spike> found = spikes(out, 1, 1e-6f);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].centre, 24000.0);
  EXPECT_FLOAT_EQ(found[1].sum, 1.0f);
  EXPECT_EQ(rig.slot.reportedResonance(), 0.0f);
  rig.slot.setType(kFxEcho);
  EXPECT_FLOAT_EQ(rig.slot.reportedResonance(), 0.4f) << "the stored feedback came back";
}

TEST(DelayEffectsTest, DelayTimeFollowsBeatsAndTempoWithinTheRing) {
  const struct {
    const char* name;
    double beats;
    double bpm;
    double rate;
    double expectedFrames;
  } cases[] = {
      {"one beat at 120", 1.0, 120.0, 48000.0, 24000.0},
      {"16 beats at 60 is held to six seconds", 16.0, 60.0, 48000.0, 288000.0},
      {"a sixteenth at 174, 44.1 kHz", 0.0625, 174.0, 44100.0, 0.0625 * 60 / 174 * 44100},
      {"tempo 0 keeps 120", 1.0, 0.0, 48000.0, 24000.0},
      {"two beats at 96 kHz", 2.0, 120.0, 96000.0, 96000.0},
  };
  for (const auto& c : cases) {
    DelayEffect delay;
    delay.prepare(c.rate);
    delay.setBeats(c.beats);
    delay.setTempo(c.bpm);
    // Without feedback there is one echo. The shortest case renders 1950 frames, where a second
    // repeat near 1901 would otherwise be counted.
    delay.setFeedback(0.0f);
    const auto frames = static_cast<int64_t>(c.expectedFrames) + 1000;
    const std::vector<float> out = test::runBlocks(
        test::impulse(frames, 0, 1.0f, 1.0f), [&](float* b, int32_t n) { delay.process(b, n); });
    const std::vector<Spike> found = spikes(out, 0, 1e-6f);
    // Used directly, the delay returns only the wet signal, so the dry impulse at frame 0 is not
    // among the spikes.
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_NEAR(found[0].centre, c.expectedFrames, 1e-3) << c.name;
  }
}

TEST(DelayEffectsTest, RingIsSizedForTheRateUpTo768kHz) {
  for (double rate : {44100.0, 48000.0, 768000.0, 0.0}) {
    DelayEffect delay;
    delay.prepare(rate);
    // A rate of 0 falls back to 48 kHz, giving a ring of 6 x 48000 + 1 = 288001 frames.
    const double expected = rate > 0 ? rate : 48000.0;
    EXPECT_EQ(delay.capacity(), static_cast<uint64_t>(6 * expected) + 1) << rate;
  }
}

TEST(DelayEffectsTest, PingPongBouncesAcross) {
  const struct {
    const char* name;
    float left;
    float right;
    int heardOn;
    double spacing;
  } cases[] = {
      {"left comes out on the right every half delay", 1.0f, 0.0f, 1, 12000.0},
      {"right comes out on the left every delay", 0.0f, 1.0f, 0, 24000.0},
  };
  for (const auto& c : cases) {
    InsertRig rig(kFxPingPong, kOneBeatKnob, 0.5f);
    const std::vector<float> out = rig.run(test::impulse(100000, 0, c.left, c.right));
    // The search starts at frame 1 to leave out the dry impulse, so the first spike found is
    // already an echo.
    const std::vector<Spike> found = spikes(out, c.heardOn, 1e-4f, 1);
    ASSERT_GE(found.size(), 3u) << c.name;
    float expected = 1.0f;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].centre, c.spacing * static_cast<double>(i + 1)) << c.name;
      EXPECT_NEAR(found[i].sum, expected, 1e-6) << c.name;
      expected *= 0.5f;
    }
    // The dry impulse sits on this side at frame 0, so this search must skip it as well.
    EXPECT_EQ(spikes(out, 1 - c.heardOn, 1e-6f, 1).size(), 0u) << c.name << ": never the same side";
  }
}

TEST(DelayEffectsTest, SpiralSpacingHalvesEveryFourSeconds) {
  InsertRig rig(kFxSpiral, kOneBeatKnob, 0.85f);
  const std::vector<float> out = rig.run(test::impulse(6 * 48000, 0, 1.0f, 1.0f));
  const std::vector<Spike> found = spikes(out, 0, 1e-7f, 1);
  ASSERT_GE(found.size(), 12u);
  // The impulse entered at frame 0, so the first gap is measured from there. That echo arrives
  // near frame 22155, not 24000, because the delay has already shrunk by then.
  double previous = 0.0;
  for (const Spike& s : found) {
    // Each repeat left the ring one delay time earlier, the delay read as it arrives.
    const double expected = 24000.0 * std::exp2(-s.centre / (4.0 * 48000.0));
    EXPECT_NEAR(s.centre - previous, expected, 0.01 * expected) << "at frame " << s.centre;
    previous = s.centre;
  }
}

TEST(DelayEffectsTest, SpiralShrinksToASixteenthAndResetRestoresIt) {
  SpiralDelay spiral;
  spiral.prepare(kFxRate);
  std::vector<float> silence(2 * 4800, 0.0f);
  // Halving every four seconds reaches a sixteenth after 16 seconds; the two seconds beyond show
  // that the scale stops there.
  for (int i = 0; i < 180; ++i) spiral.process(silence.data(), 4800);  // 18 s
  EXPECT_EQ(spiral.scale(), SpiralDelay::kSmallestScale);
  spiral.reset();
  EXPECT_EQ(spiral.scale(), 1.0);
}

// A tail lasts a number of delay times of silent output after the last echo.
TEST(DelayEffectsTest, TailsEndAfterTheirSilence) {
  const struct {
    uint8_t type;
    // With a delay time of half a second, these are 1.25 delay times for Delay and 2.5 for Ping
    // Pong.
    double silentSeconds;
  } cases[] = {{kFxDelay, 0.625}, {kFxPingPong, 1.25}};
  for (const auto& c : cases) {
    InsertRig rig(c.type, kOneBeatKnob, 0.0f);
    std::vector<float> block(2 * test::kFxBlock, 0.0f);
    block[0] = block[1] = 1.0f;
    int64_t frame = 0, lastLoud = 0;
    int64_t tailEnded = -1;
    // Gives up after four seconds. A tail that never ends leaves tailEnded at -1, which fails the
    // lower bound below.
    while (frame < 4 * 48000 && tailEnded < 0) {
      rig.insert(block.data(), test::kFxBlock);
      frame += test::kFxBlock;
      // Both sides are searched because Ping Pong moves its echoes across.
      if (test::spikes(block, 0, 1e-5f).size() + test::spikes(block, 1, 1e-5f).size() > 0) {
        lastLoud = frame;
      }
      // The block now holds output; without clearing it, the echoes would be fed back in as new
      // input.
      std::fill(block.begin(), block.end(), 0.0f);
      if (!rig.slot.hasTail()) tailEnded = frame;
    }
    const double silentFrames = c.silentSeconds * kFxRate;
    EXPECT_GE(tailEnded - lastLoud, silentFrames) << int(c.type);
    // Times are known only to a whole block, so the tail must end at the first block border past
    // its silence. For Delay, 30000 frames round up to 59 blocks, or 30208 frames, and one block
    // less would be too short.
    EXPECT_LT(tailEnded - lastLoud - test::kFxBlock, silentFrames) << int(c.type);
  }
}

}  // namespace
}  // namespace zel
