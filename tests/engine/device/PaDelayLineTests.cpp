// The PA delay line on its own: delay in frames, the cross-fade's length and
// smoothness, pair acceptance and the draining test; and the routing word.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/PaDelayLine.h"
#include "engine/device/ShowRouting.h"

namespace zel {
namespace {

// Feeds `frames` frames of `signal` (frame index in) through the line, four
// output channels, booth pair 0 and PA pair 1; returns the PA left channel.
std::vector<float> runPa(PaDelayLine& line, int64_t& frame, int64_t frames,
                         float (*signal)(int64_t), std::vector<float>* booth = nullptr) {
  // Works in whole blocks of 256, so the result can be longer than asked: 26000 frames become 102
  // blocks, or 26112. The caller's `frame` moves on by the same amount, so a second call continues
  // the signal where the first one stopped.
  std::vector<float> pa;
  std::vector<float> master(2 * 256), routed(4 * 256);
  for (int64_t done = 0; done < frames; done += 256) {
    for (int f = 0; f < 256; ++f) master[2 * f] = master[2 * f + 1] = signal(frame + f);
    line.process(master.data(), 256, routed.data());
    for (int f = 0; f < 256; ++f) {
      // Pair p sits on channels 2p and 2p + 1, so PA pair 1 starts at channel 2 and booth pair 0
      // at channel 0.
      pa.push_back(routed[4 * f + 2]);
      if (booth) booth->push_back(routed[4 * f]);
    }
    frame += 256;
  }
  return pa;
}

float clickAt1000(int64_t frame) {
  return frame == 1000 ? 1.0f : 0.0f;
}
// Wraps at frame 100000. The cross-fade test ends at 48128 + 2048 = 50176, so it never meets the
// jump.
float rampSignal(int64_t frame) {
  return static_cast<float>(frame % 100000) * 1e-5f;
}

TEST(PaDelayLine, FiveHundredMillisecondsAt48kHzIs24000Frames) {
  PaDelayLine line;
  line.configure(4, 48000);
  ASSERT_TRUE(line.acceptPairs(true, 1, 0));
  line.restart(500);
  EXPECT_EQ(line.targetFrames(), 24000);
  int64_t frame = 0;
  std::vector<float> booth;
  const auto pa = runPa(line, frame, 26000, &clickAt1000, &booth);
  EXPECT_EQ(booth[1000], 1.0f);
  EXPECT_EQ(pa[1000], 0.0f);
  // The click went in at 1000 and comes out 24000 frames later, while the booth had it at once.
  EXPECT_EQ(pa[25000], 1.0f);
  EXPECT_EQ(std::count(pa.begin(), pa.end(), 1.0f), 1);
}

TEST(PaDelayLine, DelayChangeCrossFadesOver20Milliseconds) {
  PaDelayLine line;
  line.configure(4, 48000);
  EXPECT_EQ(line.rampLength(), 960u);
  ASSERT_TRUE(line.acceptPairs(true, 1, 0));
  line.restart(100);
  int64_t frame = 0;
  // Fills the ring well past 9600 frames, so the longer delay also reads real ramp values and not
  // silence.
  runPa(line, frame, 48000, &rampSignal);
  line.follow(200);
  const int64_t start = frame;
  const auto pa = runPa(line, frame, 2048, &rampSignal);
  // The ramp signal grows 1e-5 per frame: the 100 ms delay reads 4800 frames
  // back, 200 ms 9600 back, 0.048 apart. The fade walks that in 960 steps.
  const float before = static_cast<float>(start - 4800) * 1e-5f;
  const float after = static_cast<float>(start + 1200 - 9600) * 1e-5f;
  // The first frame after the change has already taken one of the 960 fade steps.
  EXPECT_NEAR(pa[0], before - 0.048f / 960, 1e-4);
  // Frame 1200 lies past the 960-frame fade, so only the new delay is heard.
  EXPECT_NEAR(pa[1200], after, 1e-5);
  float largestStep = 0;
  for (std::size_t i = 1; i < pa.size(); ++i)
    largestStep = std::max(largestStep, std::fabs(pa[i] - pa[i - 1]));
  // The bound is the ramp's own step of 1e-5, one fade step of 5e-5 and a little room for float
  // rounding. A hard switch would jump by about 0.048.
  EXPECT_LT(largestStep, 1e-5f + 0.048f / 960 + 1e-6f);
}

TEST(PaDelayLine, EmptyRingJumpsToTheNewDelay) {
  PaDelayLine line;
  line.configure(4, 1000);
  ASSERT_TRUE(line.acceptPairs(true, 1, 0));
  // No audio has been fed yet, so there is nothing to fade from. At 1000 Hz a millisecond is one
  // frame, which puts the click at 1000 + 300.
  line.follow(300);
  int64_t frame = 0;
  const auto pa = runPa(line, frame, 2048, &clickAt1000);
  EXPECT_EQ(pa[1300], 1.0f);
}

TEST(PaDelayLine, AcceptsOnlyDistinctPairsWithinTheOutput) {
  struct Case {
    uint32_t channels;
    bool enabled;
    uint32_t pa, booth;
    bool accepted;
  };
  // Four channels hold pairs 0 and 1, so pair 2 is refused; 256 channels reach up to pair 127, on
  // channels 254 and 255. With the delay disabled, even equal pairs on a stereo output are
  // accepted.
  const Case cases[] = {{2, true, 0, 1, false}, {4, true, 1, 0, true},  {4, true, 1, 1, false},
                        {4, true, 2, 0, false}, {2, false, 0, 0, true}, {256, true, 127, 0, true}};
  for (const Case& c : cases) {
    PaDelayLine line;
    line.configure(c.channels, 48000);
    EXPECT_EQ(line.acceptPairs(c.enabled, c.pa, c.booth), c.accepted)
        << c.channels << " " << c.pa << " " << c.booth;
  }
  PaDelayLine none;
  none.configure(1, 48000);
  EXPECT_FALSE(none.available());
  none.configure(4, 800000);
  EXPECT_FALSE(none.available());
}

TEST(PaDelayLine, DrainsUntilTheRingHoldsMoreSilenceThanTheDelay) {
  PaDelayLine line;
  line.configure(4, 1000);
  ASSERT_TRUE(line.acceptPairs(true, 1, 0));
  line.restart(100);
  // Starting at 768 puts the click in the block 768 to 1023, followed by just 23 silent frames.
  // That is less than the 100-frame delay, so the click is still to come out. The next block
  // brings the silence to 279.
  int64_t frame = 768;
  runPa(line, frame, 256, &clickAt1000);  // the click at frame 1000 is written
  EXPECT_TRUE(line.draining());
  runPa(line, frame, 256, &clickAt1000);  // 24 + 256 - 1 silent frames after it
  EXPECT_FALSE(line.draining());
}

TEST(ShowRouting, WordRoundTripsAndTracksPendingRequests) {
  EXPECT_EQ(ShowRouting{}.word(), ShowRouting::kDefaultWord);
  // The serial is the largest 27-bit value, so a field spilling into its neighbour would show in
  // the round trip, and the next serial has to wrap to 0.
  const ShowRouting routing{true, 127, 3, 1'000'000, (1u << 27) - 1};
  const ShowRouting back = ShowRouting::fromWord(routing.word());
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.paPair, 127u);
  EXPECT_EQ(back.boothPair, 3u);
  EXPECT_EQ(back.delayMicros, 1'000'000u);
  EXPECT_EQ(back.serial, (1u << 27) - 1);
  EXPECT_EQ(ShowRouting::nextSerial(back.serial), 0u);
  EXPECT_TRUE(ShowRouting::pending(routing.word(), ShowRouting::kDefaultWord));
  // A refused request is no longer pending, though it was not applied: the result is disabled and
  // has booth pair 1, not the requested 3, yet carries the requested delay.
  const uint64_t refused = ShowRouting::refused(ShowRouting::kDefaultWord, routing.word());
  EXPECT_FALSE(ShowRouting::pending(routing.word(), refused));
  EXPECT_FALSE(ShowRouting::fromWord(refused).enabled);
  EXPECT_EQ(ShowRouting::fromWord(refused).boothPair, 1u);
  EXPECT_EQ(ShowRouting::fromWord(refused).delayMicros, 1'000'000u);
}

}  // namespace
}  // namespace zel
