// The decoder reading timecode that sox made and changed: played faster,
// reversed, under noise and with a stretch of silence cut in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/timecode/TimecodeDecoder.h"
#include "support/SoxTimecode.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

// Each case writes out.wav anew from the same 2 s tone and reads it with a fresh decoder, so no
// speed or loss count carries over from the case before.
TEST(TimecodeSox, DecodesToneChangedBySoxEffects) {
  if (!test::haveSox()) GTEST_SKIP() << "the sox program is not installed";
  test::TempDir dir;
  const std::string tone = (dir / "tone.wav").string();
  ASSERT_TRUE(test::soxForward(tone, 2.0));
  ASSERT_TRUE(test::sox("-n -r 48000 -c 2 -b 16 '" + (dir / "noise.wav").string() +
                        "' synth 2 whitenoise vol 0.02"));
  struct Case {
    const char* name;
    std::string effect;  // sox arguments making out.wav from tone.wav
    double speed;
    double tolerance;
  };
  const std::string out = "'" + (dir / "out.wav").string() + "'";
  const Case cases[] = {
      {"as made", "'" + tone + "' " + out, 1.0, 0.005},
      {"speed 1.35", "'" + tone + "' " + out + " speed 1.35", 1.35, 0.005},
      {"reverse", "'" + tone + "' " + out + " reverse", -1.0, 0.005},
      {"white noise mixed in", "-m '" + tone + "' '" + (dir / "noise.wav").string() + "' " + out,
       1.0, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::sox(c.effect));
    const std::vector<float> frames = test::readStereoWav(dir / "out.wav");
    // Two samples make one frame, so this asks for more than 1 s of audio. The shortest case still
    // has it: 2 s played at 1.35 lasts about 1.48 s.
    ASSERT_GT(frames.size(), 2u * 48000);
    TimecodeDecoder decoder({}, nullptr, 48000.0);
    double worst = 0.0;
    // Blocks of 240 frames are 5 ms at 48 kHz, and the speed is read after each one. The first
    // 4800 frames, 0.1 s, are left out of the worst error to let the decoder settle.
    for (size_t frame = 0; frame + 240 <= frames.size() / 2; frame += 240) {
      decoder.process(frames.data() + 2 * frame, 240);
      if (frame >= 4800) worst = std::max(worst, std::fabs(decoder.state().speed - c.speed));
    }
    // The tolerance is a share of the speed, taken without its sign because the reversed tone runs
    // at -1. At 1.35 it allows 0.005 * 1.35 = 0.00675.
    EXPECT_LE(worst, c.tolerance * std::fabs(c.speed));
    EXPECT_EQ(decoder.counters().signalLosses, 0u);
  }
}

TEST(TimecodeSox, SilenceCutInLosesTheSignalOnceAndTheToneComesBack) {
  if (!test::haveSox()) GTEST_SKIP() << "the sox program is not installed";
  test::TempDir dir;
  ASSERT_TRUE(test::soxForward(dir / "tone.wav", 1.0));
  // 0.5 s of tone, 0.3 s of silence, the other 0.5 s of tone.
  ASSERT_TRUE(test::sox("'" + (dir / "tone.wav").string() + "' '" + (dir / "cut.wav").string() +
                        "' pad 0.3@0.5"));
  const std::vector<float> frames = test::readStereoWav(dir / "cut.wav");
  // 1 s of tone and 0.3 s of silence make 1.3 * 48000 = 62400 frames.
  ASSERT_EQ(frames.size(), 2u * 62400);
  TimecodeDecoder decoder({}, nullptr, 48000.0);
  // Stops 9600 frames, 0.2 s, into the silence, so the state is read while the signal is gone. The
  // second call still gets 4800 silent frames before the tone returns.
  decoder.process(frames.data(), 24000 + 9600);
  EXPECT_FALSE(decoder.state().signal);
  EXPECT_EQ(decoder.counters().signalLosses, 1u);
  decoder.process(frames.data() + 2 * 33600, 62400 - 33600);
  EXPECT_TRUE(decoder.state().signal);
  EXPECT_NEAR(decoder.state().speed, 1.0, 0.005);
  EXPECT_EQ(decoder.counters().signalLosses, 1u);
  // Both halves of the tone count, 1 s or about 1000 cycles in all: the loss does not reset the
  // count and the silence adds nothing to it.
  EXPECT_NEAR(decoder.state().cycles, 1000.0, 2.0);
}

}  // namespace
}  // namespace zel
